// The version and build marks (yymmddx) in file and entry names, as start-up
// reads them: the firmware a special updater carries must keep its mark there,
// and the marker entry and the program's own name give the build mark.
#pragma once

#include <string>
#include <string_view>

namespace sparvane {

// The name starts with the version mark start-up keeps for a firmware entry:
// yymmddx_ (x '@' or a lower-case letter) or yymmdd_.
bool HasFirmwareVersionMark(std::string_view name);
// A package's firmware entry: the name holds ".mot" or ".hex" and starts with
// that mark.
bool IsMarkedFirmwareEntry(std::string_view name);

// The build mark of a package's marker entry (a name holding ".exe"): its first
// 7 characters when they are six digits and '@' or a lower-case letter; else "".
std::string MarkOfMarkerEntry(std::string_view name);

// The build mark of a program's own file name (240301a_sparvane): the first 7
// characters when characters 1-6 are digits and character 8 is '_' (character
// 7 is not looked at); else "".
std::string BuildMarkOfProgram(std::string_view programPath);

}  // namespace sparvane
