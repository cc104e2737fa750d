// sparvane-cli create-updater: a special updater from a firmware file, made
// from the window program as that program's own button makes it.
#pragma once

#include <optional>
#include <string>

#include "app/cli_report.h"

namespace sparvane::cli {

// `from`: the program to copy; none = sparvane beside this tool. Its build mark
// comes from its file name (links resolved, as the program would see itself).
int RunCreateUpdater(Reporter& out, const std::string& firmware,
                     const std::optional<std::string>& from);

}  // namespace sparvane::cli
