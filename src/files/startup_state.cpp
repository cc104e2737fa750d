#include "files/startup_state.h"

namespace sparvane {

std::atomic<int> runMode{0};
std::atomic<int> skipVerify{0};

}  // namespace sparvane
