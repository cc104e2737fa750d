/*
 * Reads firmware text as lines of at most 254 characters. BlockLines keeps a 64 KiB buffer. Refill
 * compacts it and calls the subclass's Fill until more than 254 bytes wait or the input ends, and
 * Next cuts one piece at LF, at NUL or at the length limit. DescriptorLines fills the buffer from
 * a descriptor, polling one that is not a regular file and capping its total, and StreamLines
 * fills it with fread. TextLines walks text in memory by its own end rules.
 */
#include "files/hex_lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sparvane {

namespace {

// How long a wait for input on a FIFO or device lasts before `stop` is asked again.
constexpr int kWaitStepMs = 50;

}  // namespace

void BlockLines::Refill() {
  std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
  len_ -= pos_;
  pos_ = 0;
  // A whole piece with its CR LF, unless the input ends first.
  while (!eof_ && len_ <= kMaxHexLine) {
    // A zero from Fill sets eof_, whether the input simply ended or Fill has set `end`.
    const size_t got = Fill(buf_.data() + len_, buf_.size() - len_);
    if (got == 0) eof_ = true;
    len_ += got;
  }
}

bool BlockLines::Next(std::string_view& line) {
  if (!eof_ && len_ - pos_ <= kMaxHexLine) Refill();
  if (pos_ >= len_) return false;
  const char* s = buf_.data() + pos_;
  const size_t avail = len_ - pos_;
  size_t text;
  size_t used;
  // At most 255 bytes are searched. Example: 254 characters then LF give a piece of 254 and leave
  // the LF, so the next call yields an empty line. 253 characters, CR, LF give 253 characters and
  // consume all 255 bytes.
  const void* lf = std::memchr(s, '\n', std::min(avail, kMaxHexLine + 1));
  const size_t j = lf ? static_cast<size_t>(static_cast<const char*>(lf) - s) : avail;
  const bool cr = j > 0 && lf && s[j - 1] == '\r';
  if (lf && (j < kMaxHexLine || cr)) {
    // CR LF is one character, so a piece of 254 may end with it.
    text = cr ? j - 1 : j;
    used = j + 1;
  } else {
    text = used = std::min(avail, kMaxHexLine);
  }
  // used is not shortened, so whatever follows a NUL in the piece is dropped.
  if (const void* nul = std::memchr(s, '\0', text)) {
    text = static_cast<size_t>(static_cast<const char*>(nul) - s);
  }
  line = std::string_view(s, text);
  pos_ += used;
  return true;
}

// Poll timeouts, EINTR and EAGAIN go round the loop again, and `stop` is asked on each turn.
size_t DescriptorLines::Fill(char* p, size_t n) {
  for (;;) {
    if (stop_ && stop_()) {
      end = End::kStopped;
      return 0;
    }
    if (!regular_) {
      if (total_ >= THexFile::kMaxStreamText) {
        end = End::kBound;
        return 0;
      }
      n = std::min(n, THexFile::kMaxStreamText - total_);
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = poll(&pfd, 1, kWaitStepMs);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready < 0) {
        end = End::kError;
        error = errno;
        return 0;
      }
    }
    const ssize_t got = read(fd_, p, n);
    if (got > 0) {
      total_ += static_cast<size_t>(got);
      return static_cast<size_t>(got);
    }
    if (got == 0) return 0;
    if (errno == EINTR || errno == EAGAIN) continue;
    end = End::kError;
    error = errno;
    return 0;
  }
}

size_t StreamLines::Fill(char* p, size_t n) {
  const size_t got = std::fread(p, 1, n, f_);
  if (got == 0 && std::ferror(f_)) {
    end = End::kError;
    error = errno;
  }
  return got;
}

bool TextLines::Next(std::string_view& line) {
  if (pos_ >= t_.size()) return false;
  // A blank line therefore ends the whole text: "A\n\nB" yields only "A".
  if (t_[pos_] == '\0' || t_[pos_] == '\n') {
    pos_ = t_.size();
    return false;
  }
  const size_t start = pos_;
  size_t n = 0;
  while (n < kMaxHexLine && pos_ < t_.size()) {
    const char c = t_[pos_];
    if (c == '\0') break;
    ++pos_;
    ++n;
    if (c == '\n') break;
  }
  size_t len = 0;
  while (len < n && t_[start + len] != '\r' && t_[start + len] != '\n') ++len;
  line = t_.substr(start, len);
  return true;
}

}  // namespace sparvane
