// Where Sparvane keeps its settings and the port registry: $XDG_CONFIG_HOME/sparvane,
// or ~/.config/sparvane.
#pragma once

#include <string>

namespace sparvane {

// The folder, without a trailing '/'. Not created.
std::string ConfigDir();
// Creates the folder (and its parents) when missing; 0 or -1.
int EnsureConfigDir();

}  // namespace sparvane
