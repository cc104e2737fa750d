// Process-wide state decided once at start-up and read everywhere after.
#pragma once

#include <atomic>
#include <string>

#include "files/ridid.h"

namespace sparvane {

// 0 normal, 1 special updater, 2 fuse tester.
extern std::atomic<int> runMode;
// Set when the no-verify marker file is present: uploads skip the verification step.
extern std::atomic<int> skipVerify;

// The package appended to the program's own executable, file data included.
extern CRidid ownPackage;
// The firmware entry of that package ("" when none) and the folder of the
// package it lies in ("" for the root).
extern std::string packagedFirmware;
extern std::string packagedFirmwareDir;
extern std::string buildMark;

}  // namespace sparvane
