// Helpers for the tests of the head read and the transfer jobs, on top of the
// simulated link of sim_fixture.h: running a job to its end, the unit's
// memories, the host's frames, and files in a folder of their own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_contents.h"
#include "jobs/sim_fixture.h"
#include "sim/profile.h"
#include "temp_dir.h"

namespace sparvane::testing {

inline const sim::Profile& ProfileNamed(const std::string& name) {
  const sim::Profile* p = sim::FindProfile(name);
  if (!p) throw std::runtime_error("no simulated profile " + name);
  return *p;
}

// Runs the job that `request` asks for to its end: its jobResult, or -2 when
// the request was refused or the job did not end.
inline int RunJob(SimLink& link, const std::function<int()>& request) {
  if (request() != REQUEST_OK) return -2;
  if (!link.WaitJob()) return -2;
  return link.ch.jobResult;
}

inline int ReadHeadJob(SimLink& link) {
  return RunJob(link, [&] { return link.ch.RequestReadHead(); });
}

inline void SetMemory(SimLink& link, const std::function<void(sim::Memories&)>& change) {
  sim::Memories m = link.unit.GetMemories();
  change(m);
  std::string error;
  ASSERT_EQ(link.unit.SetMemories(m, error), 0) << error;
}

inline void SetFlash(SimLink& link, const std::vector<uint8_t>& flash) {
  SetMemory(link, [&](sim::Memories& m) { m.flash = flash; });
}

inline void SetEeprom(SimLink& link, const std::vector<uint8_t>& eeprom) {
  SetMemory(link, [&](sim::Memories& m) { m.eeprom = eeprom; });
}

// The frames the host writes from now on (single bytes such as the probe left
// out). The record outlives this object: the channel may still write (its
// closing commands) after a test is done with it.
class FrameLog {
 public:
  explicit FrameLog(SimLink& link) : record_(std::make_shared<Record>()) {
    link.port->onWrite = [record = record_](std::vector<uint8_t>& bytes) {
      if (FrameCommand(bytes) < 0) return;
      std::lock_guard<std::mutex> lock(record->mutex);
      record->frames.push_back(bytes);
    };
  }
  std::vector<std::vector<uint8_t>> Frames() const {
    std::lock_guard<std::mutex> lock(record_->mutex);
    return record_->frames;
  }

 private:
  struct Record {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
  };
  std::shared_ptr<Record> record_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from each other and from the erased value often enough.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace sparvane::testing
