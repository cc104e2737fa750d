// The parse of a firmware file: lines in, format detected from the first
// record, each line handed to its format's reader, the end told apart.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text_format.h"
#include "files/hex_lines.h"
#include "files/hex_parse.h"

namespace sparvane {

namespace {

// Intel HEX: data under an extended base address at or above this is skipped.
constexpr uint32_t kIntelAddressLimit = 0x100000;
// A reserved image grows in steps of this many bytes.
constexpr uint64_t kGrowStep = 4096;
// Editors put it before the first line of a UTF-8 file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A reserved image only needs a nonzero size, because HexStore grows data on demand. Any other
// image must already hold size bytes.
bool HasBuffer(const THexFile& img) {
  return img.reserved ? img.size > 0 : !img.data.empty() && img.data.size() >= img.size;
}

// Lines before the first one that starts with ':' or 'S' are skipped. That line fixes the format
// for the rest of the parse: 1 for Intel HEX, 2 for S-records.
HexStep ParseLine(HexParseState& st, std::string_view s) {
  THexFile& img = st.img;
  if (img.format == 0) {
    if (!s.empty() && s[0] == ':') {
      img.format = 1;
      img.addressLimit = kIntelAddressLimit;
    } else if (!s.empty() && s[0] == 'S') {
      img.format = 2;
    } else {
      return HexStep::kMore;
    }
  }
  return img.format == 1 ? IntelLine(st, s) : SrecLine(st, s);
}

HexResult Failure(HexStatus status, std::string reason) {
  HexResult r;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

HexStep HexFail(HexParseState& st, HexStatus status, int column, std::string reason) {
  st.result.status = status;
  st.result.line = st.line;
  st.result.column = column;
  st.result.reason = std::move(reason);
  return HexStep::kFail;
}

// column is 1-based, so the field's last character is at column+width-1. Example: in ":10" (3
// characters) the offset field at column 4, width 4, ends at 7, so the reason is "offset cut off
// by the end of the line".
HexStep HexSyntax(HexParseState& st, size_t column, size_t width, std::string_view s,
                  std::string what) {
  std::string reason = std::move(what);
  reason +=
      column + width - 1 > s.size() ? " cut off by the end of the line" : " is not hexadecimal";
  return HexFail(st, HexStatus::kSyntax, static_cast<int>(column), std::move(reason));
}

HexStep HexFinish(HexParseState& st) {
  THexFile& img = st.img;
  // Bounded by data.size(), because a reserved image may not have grown as far as imageStart.
  const size_t n = std::min<size_t>(img.imageStart, img.data.size());
  std::fill_n(img.data.begin(), n, uint8_t{0xFF});
  return HexStep::kDone;
}

bool HexStore(HexParseState& st, uint64_t address, const uint8_t* d, size_t n) {
  if (n == 0) return true;
  THexFile& img = st.img;
  // A reserved image may grow up to size. A fixed one stops at the smaller of size and
  // data.size().
  const uint64_t limit = img.reserved ? img.size : std::min<uint64_t>(img.size, img.data.size());
  const uint64_t end = std::min<uint64_t>(address + n, limit);
  if (end > address) {
    if (end > img.data.size()) {
      try {
        // Rounded up to a 4096-byte step without passing limit, with new bytes set to 0xFF; an end
        // of 0x1001 grows data to 0x2000.
        img.data.resize(std::min<uint64_t>((end + kGrowStep - 1) / kGrowStep * kGrowStep, limit),
                        0xFF);
      } catch (const std::exception&) {
        HexFail(
            st, HexStatus::kNoMemory, 0,
            Format("no memory for the image up to 0x%llX", static_cast<unsigned long long>(end)));
        return false;
      }
    }
    std::memcpy(img.data.data() + address, d, static_cast<size_t>(end - address));
  }
  // The bytes below limit are already stored at this point. Example: with size 0x8000, 16 bytes at
  // 0x7FF8 store 8 and fail naming address 0x8000.
  if (address + n > limit) {
    const uint64_t first = std::max(address, limit);
    HexFail(st, HexStatus::kAddressOverflow, 0,
            Format("address 0x%llX, image size 0x%X", static_cast<unsigned long long>(first),
                   static_cast<unsigned>(img.size)));
    return false;
  }
  return true;
}

HexResult THexFile::ParseFrom(HexLineSource& lines) {
  if (!HasBuffer(*this)) return Failure(HexStatus::kNoMemory, "no image buffer");
  // A reserved image starts empty and grows as records arrive. A fixed buffer is reset to 0xFF,
  // the value of bytes no record writes.
  if (reserved) {
    data.clear();
  } else {
    std::fill(data.begin(), data.end(), uint8_t{0xFF});
  }
  format = 0;
  skippedBytes = 0;
  HexParseState st(*this);
  std::string_view line;
  while (lines.Next(line)) {
    ++st.line;
    // The byte-order mark is stripped from the first line only.
    if (st.line == 1 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      line.remove_prefix(kByteOrderMark.size());
    }
    const HexStep step = ParseLine(st, line);
    // The end record stops the parse, so lines after it are never read.
    if (step == HexStep::kDone) return HexResult{};
    if (step == HexStep::kFail) return std::move(st.result);
  }
  // The source ran out before any end record, and its `end` picks the status.
  HexResult r;
  r.line = st.line;
  switch (lines.end) {
    case HexLineSource::End::kError:
      r.status = HexStatus::kFailAccess;
      r.reason = Format("reading after line %d: %s", st.line, std::strerror(lines.error));
      break;
    case HexLineSource::End::kStopped:
      r.status = HexStatus::kInterrupted;
      r.reason = Format("stopped after line %d", st.line);
      break;
    case HexLineSource::End::kBound:
      r.status = HexStatus::kFailAccess;
      r.reason = Format("not a regular file, and no end record in its first %zu MiB",
                        kMaxStreamText >> 20);
      break;
    case HexLineSource::End::kEnd:
      r.status = HexStatus::kUnexpectedEnd;
      r.reason = Format("no end record in %d lines", st.line);
      break;
  }
  return r;
}

HexResult THexFile::ParseHex(std::FILE* stream) {
  HexResult r;
  if (stream == nullptr) {
    r = Failure(HexStatus::kFailAccess, "no stream");
  } else if (!HasBuffer(*this)) {
    r = Failure(HexStatus::kNoMemory, "no image buffer");
  } else if (std::fseek(stream, 0, SEEK_SET) != 0) {
    r = Failure(HexStatus::kFailAccess, std::string("rewinding: ") + std::strerror(errno));
  } else {
    std::clearerr(stream);
    StreamLines lines(stream);
    r = ParseFrom(lines);
  }
  if (!r.Ok()) SetError(r, {});
  return r;
}

HexResult THexFile::ParseHexText(std::string_view text) {
  TextLines lines(text);
  HexResult r = ParseFrom(lines);
  if (!r.Ok()) SetError(r, {});
  return r;
}

}  // namespace sparvane
