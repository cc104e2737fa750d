// Job 3: the unit's firmware area read back into an Intel HEX file.
#pragma once

#include "channel/bla_chan.h"

namespace sparvane {

// Reads every page of the image that the head read laid out into hexImage.
// 0 done (also when stopped), 1 communication failure (detail in traceText).
int DownloadPages(CBLAchan& ch);

// Read Head, progress plan, "Downloading data", "Store HEX".
extern const JobStep kDownloadSteps[4];

}  // namespace sparvane
