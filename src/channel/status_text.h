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
  const char* load() const;

  // The texts taken on since the reader's count `seen`, the oldest first (the
  // last 16 at most); `seen` becomes the count now. A text stored again
  // unchanged is not a new one.
  std::vector<std::string> Since(uint64_t& seen) const;

 private:
  static constexpr size_t kKept = 16;
  mutable std::mutex mutex_;
  const char* current_ = "";
  uint64_t changes_ = 0;
  std::array<std::string, kKept> kept_;
};

}  // namespace sparvane
