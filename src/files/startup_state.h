// Process-wide state decided once at start-up and read everywhere after.
#pragma once

#include <atomic>

namespace sparvane {

// 0 normal, 1 special updater, 2 fuse tester.
extern std::atomic<int> runMode;
// Set when the no-verify marker file is present: uploads skip the verification step.
extern std::atomic<int> skipVerify;

}  // namespace sparvane
