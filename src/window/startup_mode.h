// The start-up decision: which mode the package of the own executable gives,
// the firmware it carries, the build mark, and the window title of each mode.
// Pure functions on a package already read.
#pragma once

#include <string>
#include <string_view>

#include "files/ridid.h"

namespace sparvane {

struct StartupMode {
  int runMode = 0;               // 0 normal, 1 special updater, 2 fuse tester
  std::string packagedFirmware;  // "" when none
  std::string firmwareDir;       // the package folder it lies in ("" = root)
  std::string buildMark;         // from the marker entry; "" when none
  int entries = 0;               // entries of the folder scanned
};

// Scans the package's root, or its one folder "RIDID" when the root holds only that.
StartupMode ScanPackage(const CRidid& package);

// A firmware entry keeps its name only with a version mark (yymmddx_... or yymmdd_...).
bool FirmwareNameHasMark(std::string_view name);
// The first seven characters of a marker entry when they form a build mark; "" otherwise.
std::string MarkerBuildMark(std::string_view name);
// The build mark of the own executable's path: the first seven characters of its
// file name when the first six are digits and the eighth is '_'; "" otherwise.
std::string ExecutableBuildMark(std::string_view path);

// The window title for a mode, before the no-verify note.
std::string WindowTitle(int runMode, const std::string& buildMark,
                        const std::string& packagedFirmware);

}  // namespace sparvane
