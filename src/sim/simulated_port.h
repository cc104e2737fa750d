// SimulatedPort: the SerialPort that links the host's channel to a sim::Unit in
// the same process. With a VirtualClock the link runs in virtual time: a read
// returns the byte due by its deadline and moves the clock to it, or moves the
// clock by the whole time-out. With the real clock it waits for real. One
// thread uses the port; the unit may be driven from others at the same time.
#pragma once

#include <atomic>

#include "sim/unit.h"
#include "wire/serial_port.h"

namespace sparvane::sim {

class SimulatedPort : public SerialPort {
 public:
  // Opening at this rate follows whatever rate the unit uses (the pty server,
  // where the rate is the host's own business).
  static constexpr int kFollowUnit = 0;

  // The unit must outlive the port. pacing: each byte takes its wire time and
  // page programming its time on the link clock (for benchmarks on the real clock).
  SimulatedPort(Unit& unit, Clock& clock, bool pacing = false);

  int Open(const PortName& name, int baud) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void SetReadTimeout(int ms) override { timeoutMs_ = ms; }
  int ReadByte(uint8_t& b) override;
  void Write(const uint8_t* p, size_t n) override;
  void PurgeRx() override;
  bool Vanished() const override { return vanished_.load(); }
  Clock& LinkClock() override { return clock_; }

  // The device disappears (an unplugged adapter): reads fail, writes are lost
  // and it cannot be opened again. Any thread.
  void Vanish() { vanished_.store(true); }

 private:
  Unit& unit_;
  Clock& clock_;
  bool open_ = false;
  int timeoutMs_ = 0;
  std::atomic<bool> vanished_{false};
};

}  // namespace sparvane::sim
