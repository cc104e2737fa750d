/*
 * Forwards the host's port calls to the Unit. Opening stores the rate and drops bytes the unit had
 * already sent. Reads and writes pass the stored rate and time-out through. Once vanished, every
 * read returns 0 and writes are dropped.
 */
#include "sim/simulated_port.h"

namespace sparvane::sim {

// Each port hands the unit its own clock and pacing, so the last port built over a unit decides
// both.
SimulatedPort::SimulatedPort(Unit& unit, Clock& clock, bool pacing) : unit_(unit), clock_(clock) {
  unit_.SetClock(clock_);
  unit_.SetPacing(pacing);
}

int SimulatedPort::Open(const PortName& name, int baud) {
  if (open_) Close();
  name_ = name;
  if (vanished_.load()) {
    errorText_ = name + ": No such device";
    return 1;
  }
  if (baud < 0) {
    errorText_ = name + ": Invalid argument - baud rate " + std::to_string(baud);
    return 1;
  }
  baud_ = baud;
  open_ = true;
  // A freshly opened device holds nothing from before.
  unit_.HostPurge();
  return 0;
}

void SimulatedPort::Close() {
  if (!open_) return;
  unit_.HostPurge();
  open_ = false;
}

int SimulatedPort::ReadByte(uint8_t& b) {
  if (!open_ || vanished_.load()) return 0;
  return unit_.HostRead(b, baud_, timeoutMs_);
}

void SimulatedPort::Write(const uint8_t* p, size_t n) {
  if (!open_ || vanished_.load()) return;
  unit_.HostWrite(p, n, baud_);
}

void SimulatedPort::PurgeRx() {
  if (open_) unit_.HostPurge();
}

}  // namespace sparvane::sim
