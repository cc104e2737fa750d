// The worker's status text: the phase running now, and the phases since a
// reader last looked, so that a reader that polls now and then (the command-line
// tool) still sees every phase, however short. Written by the worker, read by
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sparvane {

class StatusText {
 public:
  // `text` must live as long as the channel (a literal, or a buffer of it).
  void store(const char* text);
  // Shows `text` without making it a phase: what the worker says between jobs.
  void show(const char* text);
  const char* load() const;

  // The texts stored since the reader's count `seen`, the oldest first, a text
  // stored several times in a row once; the last 64 stores at most.
  // `seen` becomes the count now.
  std::vector<std::string> Since(uint64_t& seen) const;

 private:
  static constexpr size_t kKept = 64;
  mutable std::mutex mutex_;
  const char* current_ = "";
  uint64_t stores_ = 0;
  std::array<std::string, kKept> kept_;
};

}  // namespace sparvane
