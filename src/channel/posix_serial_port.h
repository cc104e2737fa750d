// The serial port on Linux: a tty device (USB adapter, built-in UART, or the pseudo-terminal
// of a simulated unit), raw 8N1 at any rate, held exclusively through a UUCP lock file, flock()
// and TIOCEXCL. One thread at a time; the destructor closes the port.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "channel/termios2_rate.h"
#include "wire/serial_port.h"

namespace sparvane {

class PosixSerialPort : public SerialPort {
 public:
  // lockDir: the folder of the UUCP lock files; empty means /run/lock, else /var/lock, and
  // no lock file at all when neither can be written (flock() still keeps others out).
  // sysfsRoot: where the adapters' settings are found (a fake tree in tests).
  explicit PosixSerialPort(std::string lockDir = {}, std::string sysfsRoot = "/sys");
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Closes first when open. The read time-out is kept across a reopen.
  int Open(const PortName& name, int baud) override;
  // Puts back the low-latency settings it changed, releases the locks and the device.
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  // No system call: the time-out is applied by each read.
  void SetReadTimeout(int ms) override;
  int ReadByte(uint8_t& b) override;
  // Retries until all is written or the device vanished.
  void Write(const uint8_t* p, size_t n) override;
  void PurgeRx() override;
  bool Vanished() const override { return vanished_.load(); }
  // The line settings (rate included), kept across a reopen of the same object. The read
  // time-out is the caller's to keep.
  void SaveSettings() override;
  void RestoreSettings() override;

  // The rate the driver reports now; -1 when closed or not readable.
  int LineBaud() const;
  // The lock file that guards device (any name of it); empty when there is no lock folder.
  std::string LockFilePath(const std::string& device) const;

 private:
  int Fail(const std::string& reason);
  int TakeLockFile(const std::string& path, int& holder);
  void ReleaseLockFile();
  void SetLowLatency(const std::string& realPath);
  void UndoLowLatency();

  std::string lockDir_;
  std::string sysfsRoot_;
  int fd_ = -1;
  bool exclusive_ = false;  // TIOCEXCL set by this object
  int timeoutMs_ = 0;
  std::atomic<bool> vanished_{false};
  std::string lockFile_;  // held by this object when not empty

  uint8_t rx_[4096];
  size_t rxPos_ = 0;
  size_t rxLen_ = 0;

  bool lowLatencySet_ = false;
  std::string latencyTimerFile_;  // restored to latencyTimerOld_ on close when not empty
  std::string latencyTimerOld_;

  bool saved_ = false;
  termios2::LineSettings savedLine_{};
};

// What a USB adapter's latency timer of timerMs costs when it cannot be set to 1 ms, and how
// to install the udev rule that sets it.
std::string LatencyTimerNote(int timerMs);

// Why an open of path failed with errno err, worded for a person: the system's text, then
// what to do about it.
std::string OpenFailureReason(int err, const std::string& path);

}  // namespace sparvane
