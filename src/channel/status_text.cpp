#include "channel/status_text.h"

namespace sparvane {

void StatusText::store(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = text;
  // The EEPROM jobs format their text into one buffer: compare the words.
  if (changes_ > 0 && kept_[(changes_ - 1) % kKept] == text) return;
  kept_[changes_ % kKept] = text;
  ++changes_;
}

const char* StatusText::load() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

std::vector<std::string> StatusText::Since(uint64_t& seen) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  uint64_t from = seen;
  if (changes_ > kKept && from < changes_ - kKept) from = changes_ - kKept;
  for (uint64_t i = from; i < changes_; ++i) texts.push_back(kept_[i % kKept]);
  seen = changes_;
  return texts;
}

}  // namespace sparvane
