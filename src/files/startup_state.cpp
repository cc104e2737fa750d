#include "files/startup_state.h"

namespace sparvane {

std::atomic<int> runMode{0};
std::atomic<int> skipVerify{0};
CRidid ownPackage;
std::string packagedFirmware;
std::string packagedFirmwareDir;
std::string buildMark;

}  // namespace sparvane
