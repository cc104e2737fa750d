/*
 * Holds the current status pointer and copies of the last 64 stored texts in a ring, all under one
 * mutex; store feeds both, show changes only the pointer, and Since reads the ring from a reader's
 * count.
 */
#include "channel/status_text.h"

namespace sparvane {

void StatusText::store(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = text;
  // A copy: the EEPROM jobs format their text into one buffer.
  kept_[stores_ % kKept] = text;
  ++stores_;
}

void StatusText::show(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = text;
}

const char* StatusText::load() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

std::vector<std::string> StatusText::Since(uint64_t& seen) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  uint64_t from = seen;
  // A reader too far behind starts at the oldest text kept: stores_ 100 and seen 10 give from 36.
  if (stores_ > kKept && from < stores_ - kKept) from = stores_ - kKept;
  for (uint64_t i = from; i < stores_; ++i) {
    const std::string& text = kept_[i % kKept];
    if (texts.empty() || texts.back() != text) texts.push_back(text);
  }
  seen = stores_;
  return texts;
}

}  // namespace sparvane
