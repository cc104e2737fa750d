// Process-wide state decided once at start-up and read everywhere after.
#pragma once

#include <memory>
#include <string>

#include "files/hex_file.h"
#include "files/ridid.h"

namespace sparvane {

struct StartupState {
  int runMode = 0;     // 0 normal, 1 special updater, 2 fuse tester
  int skipVerify = 0;  // the no-verify marker file is present: uploads skip the verification step
  // The package appended to the program's own executable, file data included
  // (none: no package). Extract caches into it, so only the worker loads from it.
  std::shared_ptr<CRidid> ownPackage;
  // The firmware entry of that package ("" when none) and the folder of the
  // package it lies in ("" for the root).
  std::string packagedFirmware;
  std::string packagedFirmwareDir;
  std::string buildMark;
};

// Set once by start-up, before any channel runs; tests set it through
// ScopedStartupState and restore it.
void SetStartupState(StartupState state);
const StartupState& Startup();

// The firmware an upload writes: in the special modes the program's packaged
// firmware, whatever file was chosen; else the chosen file.
FirmwareSource UploadFirmware(const std::string& chosenFile);

}  // namespace sparvane
