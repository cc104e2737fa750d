// A simulated unit's memories kept in a folder across runs: flash.bin and
// eeprom.bin as plain images of the whole memories, fuses.txt as hex text.
#pragma once

#include <string>

#include "sim/profile.h"

namespace sparvane::sim {

// Fills what the folder holds into m; files that are not there leave m's part as
// it is. 0, or 1 with `error` naming the file and what is wrong (m unchanged).
int LoadState(const std::string& dir, Memories& m, std::string& error);

// Writes all three files, each through a temporary file and a rename so that a
// crash leaves the old or the new one. Creates the folder. 0, or 1 with `error`.
int SaveState(const std::string& dir, const Memories& m, std::string& error);

}  // namespace sparvane::sim
