// Keeps the process's start-up state and puts it back when it goes out of
// scope; a test changes the state in between with Set.
#pragma once

#include <utility>

#include "files/startup_state.h"

namespace sparvane {

class ScopedStartupState {
 public:
  ScopedStartupState() : saved_(Startup()) {}
  ~ScopedStartupState() { SetStartupState(std::move(saved_)); }
  ScopedStartupState(const ScopedStartupState&) = delete;
  ScopedStartupState& operator=(const ScopedStartupState&) = delete;

  void Set(StartupState state) { SetStartupState(std::move(state)); }
  // The state as it was, with another run mode.
  void SetRunMode(int runMode) {
    StartupState s = saved_;
    s.runMode = runMode;
    Set(std::move(s));
  }

 private:
  StartupState saved_;
};

}  // namespace sparvane
