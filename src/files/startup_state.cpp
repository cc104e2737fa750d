/*
 * Holds the process-wide StartupState that SetStartupState replaces and Startup returns;
 * UploadFirmware picks the chosen file in run mode 0, else the packaged firmware.
 */
#include "files/startup_state.h"

#include <utility>

namespace sparvane {

namespace {

StartupState state;

}  // namespace

void SetStartupState(StartupState s) {
  state = std::move(s);
}

const StartupState& Startup() {
  return state;
}

FirmwareSource UploadFirmware(const std::string& chosenFile) {
  if (state.runMode == 0) return chosenFile;
  return FirmwareSource::Packaged(state.ownPackage, state.packagedFirmwareDir,
                                  state.packagedFirmware);
}

}  // namespace sparvane
