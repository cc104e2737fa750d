// Tests wait for conditions, never for a fixed time: this polls one with a
// generous bound and says whether it came true.
#pragma once

#include <chrono>
#include <thread>

namespace sparvane {

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace sparvane
