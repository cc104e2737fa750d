/*
 * RealClock hands out one shared steady_clock instance, while VirtualClock keeps time in an atomic
 * that only sleepers and Advance move forward.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace sparvane {

namespace {

class SteadyClock : public Clock {
 public:
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepUntilUs(int64_t t) override {
    int64_t now = NowUs();
    if (t > now) std::this_thread::sleep_for(std::chrono::microseconds(t - now));
  }
};

}  // namespace

Clock& RealClock() {
  static SteadyClock clock;
  return clock;
}

int64_t VirtualClock::NowUs() {
  return now_.load();
}

void VirtualClock::SleepUntilUs(int64_t t) {
  int64_t seen = now_.load();
  // Raises now_ to t but never lowers it. A failed exchange reloads seen, and a larger value set
  // meanwhile ends the loop.
  while (seen < t && !now_.compare_exchange_weak(seen, t)) {
  }
  std::this_thread::yield();
}

void VirtualClock::Advance(int64_t us) {
  now_.fetch_add(us);
}

}  // namespace sparvane
