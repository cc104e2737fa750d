// The file the running program was started from.
#pragma once

#include <string>

namespace sparvane {

// The path /proc/self/exe leads to (links resolved), or "" when it cannot be read.
std::string OwnExecutablePath();

}  // namespace sparvane
