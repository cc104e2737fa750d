// The jobs of this system, by job code: the table a channel is made with.
#pragma once

#include "channel/bla_chan.h"

namespace sparvane {

const JobTable& DefaultJobTable();

}  // namespace sparvane
