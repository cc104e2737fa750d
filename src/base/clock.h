// The one clock behind every sleep and read time-out of the channel, so that a
// simulated link can run the protocol's timing in virtual time.
#pragma once

#include <atomic>
#include <cstdint>

namespace sparvane {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds on a monotonic time line; only differences matter.
  virtual int64_t NowUs() = 0;
  // Returns once NowUs() >= t.
  virtual void SleepUntilUs(int64_t t) = 0;

  int64_t NowMs() { return NowUs() / 1000; }
  void SleepMs(int ms) { SleepUntilUs(NowUs() + int64_t{ms} * 1000); }
};

// Wall-clock time; thread-safe.
Clock& RealClock();

// Time that moves only when somebody sleeps on it. Sleeping returns at once
// (after a yield, so that another thread polling the same link gets a turn).
// Thread-safe.
class VirtualClock : public Clock {
 public:
  int64_t NowUs() override;
  void SleepUntilUs(int64_t t) override;
  void Advance(int64_t us);

 private:
  std::atomic<int64_t> now_{0};
};

}  // namespace sparvane
