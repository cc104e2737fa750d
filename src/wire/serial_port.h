// The byte link under the channel: one open device, used by one thread at a time.
// Implementations: PosixSerialPort (a tty device) and sim::SimulatedPort (in-process unit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/clock.h"

namespace sparvane {

using PortName = std::string;

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens (or reopens) the device raw 8N1 at the baud rate. Returns 0, or 1 with
  // ErrorText() saying why in words a person can act on.
  virtual int Open(const PortName& name, int baud) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Time-out of each ReadByte in ms; 0 returns at once with what is buffered.
  virtual void SetReadTimeout(int ms) = 0;
  // 1 when a byte came, 0 on time-out, on error and once the device has vanished.
  virtual int ReadByte(uint8_t& b) = 0;
  // Blocks until written; never times out.
  virtual void Write(const uint8_t* p, size_t n) = 0;
  virtual void PurgeRx() = 0;

  // True once the device hung up or disappeared (unplugged adapter, closed pty).
  virtual bool Vanished() const { return false; }
  // Keeps and restores the line settings found at the worker's start.
  virtual void SaveSettings() {}
  virtual void RestoreSettings() {}
  // The clock that paces this link; a simulated link drives a virtual one.
  virtual Clock& LinkClock() { return RealClock(); }

  const std::string& ErrorText() const { return errorText_; }
  // What the person should know about the link just opened (an adapter setting that slows
  // it down and how to fix it); empty when nothing. The front ends show it once.
  const std::string& NoteText() const { return noteText_; }
  const PortName& Name() const { return name_; }
  int Baud() const { return baud_; }

 protected:
  std::string errorText_;
  std::string noteText_;
  PortName name_;
  int baud_ = 0;
};

}  // namespace sparvane
