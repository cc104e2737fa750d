// A byte-level peer for the channel's tests: what the host writes is recorded,
// and a responder decides what comes back. Runs on a virtual clock.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "channel/bla_chan.h"
#include "jobs/job_table.h"
#include "wire/frame_format.h"
#include "wire/serial_port.h"

namespace sparvane::testing {

class ScriptedPort : public SerialPort {
 public:
  // Called with each write; may queue answer bytes with Queue().
  std::function<void(ScriptedPort&, const std::vector<uint8_t>&)> responder;

  int Open(const PortName& name, int baud) override {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
    baud_ = baud;
    open_ = true;
    ++opens;
    openBauds.push_back(baud);
    timeoutMs = 0;  // like a tty: a fresh open has no time-out of ours
    return 0;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void SetReadTimeout(int ms) override {
    timeoutMs = ms;
    ++timeoutCalls;
  }
  int ReadByte(uint8_t& b) override {
    const int64_t deadline = clock.NowUs() + int64_t{timeoutMs} * 1000;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Bytes queued for later arrive when the clock reaches them.
      while (!later_.empty() && later_.front().first <= deadline) {
        clock.SleepUntilUs(later_.front().first);
        rx_.push_back(later_.front().second);
        later_.pop_front();
        if (later_.empty() || later_.front().first > clock.NowUs()) break;
      }
      if (!rx_.empty()) {
        b = rx_.front();
        rx_.pop_front();
        return 1;
      }
    }
    clock.SleepUntilUs(deadline);
    return 0;
  }
  void Write(const uint8_t* p, size_t n) override {
    std::vector<uint8_t> bytes(p, p + n);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writes.push_back(bytes);
    }
    if (responder) responder(*this, bytes);
  }
  void PurgeRx() override {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_.clear();
  }
  Clock& LinkClock() override { return clock; }

  void Queue(std::initializer_list<uint8_t> bytes) { Queue(std::vector<uint8_t>(bytes)); }
  // A byte that arrives `delayUs` from now on the port's clock.
  void QueueLater(int64_t delayUs, uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    later_.emplace_back(clock.NowUs() + delayUs, byte);
  }
  void Queue(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::vector<uint8_t>> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes;
  }
  std::vector<int> OpenBauds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return openBauds;
  }

  VirtualClock clock;
  int timeoutMs = 0;
  int timeoutCalls = 0;
  int opens = 0;
  std::vector<int> openBauds;
  std::vector<std::vector<uint8_t>> writes;

 private:
  std::mutex mutex_;
  std::deque<uint8_t> rx_;
  std::deque<std::pair<int64_t, uint8_t>> later_;
  bool open_ = false;
};

// A data reply frame as a unit sends it: head, index, length, scrambled data, CRC.
inline std::vector<uint8_t> DataReply(int index, std::vector<uint8_t> data, uint8_t head = 0x01) {
  size_t n = data.size();
  frame::ScrambleReply(data.data(), n);
  std::vector<uint8_t> f;
  f.reserve(n + 5);
  f.push_back(head);
  f.push_back(static_cast<uint8_t>(index));
  f.push_back(static_cast<uint8_t>(n));
  for (uint8_t b : data) f.push_back(b);
  uint16_t crc = frame::Crc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// A responder that answers every frame well: acknowledges even codes, answers odd
// codes with `reply(command)` data, with the unit's index sequence.
struct GoodUnit {
  int index = 0;
  std::function<std::vector<uint8_t>(uint8_t command)> reply = [](uint8_t) {
    return std::vector<uint8_t>{0x00};
  };
  void operator()(ScriptedPort& port, const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) {  // the probe byte: repeat the last index
      if (bytes.size() == 1 && bytes[0] == frame::kProbeByte)
        port.Queue({frame::AckByte(true, index)});
      return;
    }
    index = frame::NextIndex(index);
    if (bytes[0] & 1) {
      port.Queue(DataReply(index, reply(bytes[0])));
    } else {
      port.Queue({frame::AckByte(true, index)});
    }
  }
};

// The channel's tests' fixture: a channel on a ScriptedPort, the port open;
// a worker a test started is stopped at the end.
class ScriptedChannel : public ::testing::Test {
 protected:
  explicit ScriptedChannel(const JobTable& jobs = DefaultJobTable()) : ch(jobs) {}
  void SetUp() override {
    auto p = std::make_unique<ScriptedPort>();
    port = p.get();
    ch.AttachPort(std::move(p));
    ASSERT_EQ(ch.OpenPortDevice("scripted", 57600), 0);
  }
  void TearDown() override { ch.StopWorker(); }

  CBLAchan ch;
  ScriptedPort* port = nullptr;
};

}  // namespace sparvane::testing
