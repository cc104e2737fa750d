// A channel linked in-process to a simulated unit on a virtual clock, for the
// job tests. The port in between shows the test every frame the host writes
// before the unit gets it, so that a test can switch a fault on at an exact
// frame, or change the bytes on their way.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "channel/bla_chan.h"
#include "jobs/job_table.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"
#include "wait_until.h"

namespace sparvane::testing {

// Forwards everything to the simulated port; `onWrite` runs on the writing
// (worker) thread and may change the bytes.
class TappedPort : public SerialPort {
 public:
  explicit TappedPort(std::unique_ptr<SerialPort> inner) : inner_(std::move(inner)) {}

  std::function<void(std::vector<uint8_t>& bytes)> onWrite;

  int Open(const PortName& name, int baud) override {
    if (refuseOpen.load()) {
      // An unplugged adapter: the device is gone.
      inner_->Close();
      errorText_ = name + ": No such device";
      return 1;
    }
    int rc = inner_->Open(name, baud);
    errorText_ = inner_->ErrorText();
    name_ = inner_->Name();
    baud_ = inner_->Baud();
    return rc;
  }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  void SetReadTimeout(int ms) override {
    readTimeoutMs = ms;
    inner_->SetReadTimeout(ms);
  }
  // Opening fails from now on, as when the adapter was pulled out.
  std::atomic<bool> refuseOpen{false};
  // Bytes the unit sent that are lost on their way, as if the line dropped them.
  std::atomic<int> dropReads{0};
  // The read time-out the channel set last.
  std::atomic<int> readTimeoutMs{-1};

  int ReadByte(uint8_t& b) override {
    int n = inner_->ReadByte(b);
    while (n == 1 && dropReads.load() > 0) {
      --dropReads;
      n = inner_->ReadByte(b);
    }
    return n;
  }
  void Write(const uint8_t* p, size_t n) override {
    std::vector<uint8_t> bytes(p, p + n);
    if (onWrite) onWrite(bytes);
    if (!bytes.empty()) inner_->Write(bytes.data(), bytes.size());
  }
  void PurgeRx() override { inner_->PurgeRx(); }
  bool Vanished() const override { return inner_->Vanished(); }
  Clock& LinkClock() override { return inner_->LinkClock(); }

 private:
  std::unique_ptr<SerialPort> inner_;
};

// One unit of a profile, its link and a channel with a running worker. The
// members are declared so that the channel (and its worker) goes first.
class SimLink {
 public:
  explicit SimLink(const sim::Profile& profile) : unit(profile, clock) {
    auto tapped = std::make_unique<TappedPort>(std::make_unique<sim::SimulatedPort>(unit, clock));
    port = tapped.get();
    ch.AttachPort(std::move(tapped));
  }

  // Opens the port, starts the worker and powers the unit on.
  ::testing::AssertionResult Connect() {
    if (ch.OpenPortDevice("sim", sim::Unit::kBootBaud) != 0) {
      return ::testing::AssertionFailure() << "open: " << ch.errorText;
    }
    if (ch.StartWorker() != 0) return ::testing::AssertionFailure() << "no worker";
    unit.PowerOn();
    if (!WaitUntil([this] { return ch.connected.load() != 0; })) {
      return ::testing::AssertionFailure() << "the unit never connected";
    }
    return ::testing::AssertionSuccess();
  }

  // Waits for the running job to end.
  ::testing::AssertionResult WaitJob() {
    if (!WaitUntil([this] { return ch.jobActive.load() == 0; })) {
      return ::testing::AssertionFailure()
             << "job still running at step " << ch.jobStep.load() << ": " << ch.statusText.load();
    }
    return ::testing::AssertionSuccess();
  }

  VirtualClock clock;
  sim::Unit unit;
  TappedPort* port = nullptr;
  CBLAchan ch{DefaultJobTable()};
};

// The command byte of a frame the host wrote (a single byte is a probe: none).
inline int FrameCommand(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 ? bytes[0] : -1;
}

}  // namespace sparvane::testing
