// The image as Intel HEX text, and the store of that text.
#include "base/replacement_file.h"
#include "base/text_format.h"
#include "files/hex_file.h"

#include <algorithm>
#include <cstring>

namespace sparvane {

namespace {

// Segment records reach addresses below this; linear records the rest.
constexpr size_t kSegmentReach = 0x100000;

char* AppendHexByte(char* p, uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  *p++ = kDigits[b >> 4];
  *p++ = kDigits[b & 15];
  return p;
}

// One Intel record: ':' count offset type data checksum CR LF.
void AppendRecord(std::string& out, uint8_t type, uint16_t offset, const uint8_t* d, size_t n) {
  // Room for ':', then count, offset, type, up to 255 data bytes and the checksum at two digits
  // each, then CR LF.
  char line[1 + 2 * (4 + 255 + 1) + 2];
  char* p = line;
  *p++ = ':';
  unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFF) + type;
  p = AppendHexByte(p, static_cast<uint8_t>(n));
  p = AppendHexByte(p, static_cast<uint8_t>(offset >> 8));
  p = AppendHexByte(p, static_cast<uint8_t>(offset));
  p = AppendHexByte(p, type);
  for (size_t i = 0; i < n; ++i) {
    p = AppendHexByte(p, d[i]);
    sum += d[i];
  }
  // The two's complement of the sum makes all of the record's bytes add up to 0 modulo 256.
  p = AppendHexByte(p, static_cast<uint8_t>(-sum));
  *p++ = '\r';
  *p++ = '\n';
  out.append(line, p);
}

}  // namespace

std::string THexFile::HexText() const {
  std::string out;
  const size_t n = std::min<size_t>(size, data.size());
  const uint8_t* d = data.data();
  // Data is taken in 16-byte blocks, and a block counts as used when any of its bytes is not 0xFF.
  // Example: an n of 33 gives 3 blocks, the last holding 1 byte.
  const size_t blocks = (n + 15) / 16;
  auto blockUsed = [&](size_t k) {
    const size_t begin = 16 * k;
    const size_t end = std::min(begin + 16, n);
    for (size_t a = begin; a < end; ++a) {
      if (d[a] != 0xFF) return true;
    }
    return false;
  };
  out.reserve(64);

  bool haveSegment = false;
  size_t segmentBase = 0;
  bool haveLinear = false;
  size_t linearBase = 0;
  bool prevUsed = false;
  // used and nextUsed look one block ahead, so each block is scanned once.
  bool used = blocks > 0 && blockUsed(0);
  for (size_t k = 0; k < blocks; ++k) {
    const bool nextUsed = k + 1 < blocks && blockUsed(k + 1);
    if (!used) {
      prevUsed = false;
      used = nextUsed;
      continue;
    }
    const size_t blockStart = 16 * k;
    const size_t blockEnd = std::min(blockStart + 16, n);  // exclusive
    size_t first = 0;
    // Leading 0xFF bytes are trimmed only in the first block of a run, and trailing ones only in
    // its last block. Blocks inside a run are written whole, 0xFF bytes included.
    if (k != 0 && !prevUsed) {
      while (d[blockStart + first] == 0xFF) ++first;
    }
    size_t last;
    if (nextUsed && blockStart + 16 < n) {
      last = 15;
    } else {
      last = blockEnd - blockStart - 1;
      while (d[blockStart + last] == 0xFF) --last;
    }
    last = std::min(last, n - 1 - blockStart);
    const size_t start = blockStart + first;
    const size_t end = blockStart + last;  // inclusive
    size_t offset;
    if (end < kSegmentReach) {
      // A new segment record is written when this record would end more than 0xFFFF past the
      // current base.
      if (!haveSegment || end > segmentBase + 0xFFFF) {
        // Example: start 0x12345 gives base 0x12340 and record bytes 12 34. The offset is then
        // under 16, and the record ends within 0xFFFF of the base.
        segmentBase = start & 0xFFFF0;
        const uint8_t seg[2] = {static_cast<uint8_t>(segmentBase >> 12),
                                static_cast<uint8_t>(segmentBase >> 4)};
        AppendRecord(out, 0x02, 0, seg, 2);
        haveSegment = true;
      }
      offset = start - segmentBase;
    } else {
      // Above what segment records reach: extended linear address records.
      // Readers add a segment base to a linear one, so it goes back to 0 first.
      if (haveSegment && segmentBase != 0) {
        const uint8_t zero[2] = {0, 0};
        AppendRecord(out, 0x02, 0, zero, 2);
        segmentBase = 0;
      }
      // Blocks are 16-aligned, so a record never crosses a 64 KiB boundary and its offset fits in
      // 16 bits.
      if (!haveLinear || (start & ~size_t{0xFFFF}) != linearBase) {
        linearBase = start & ~size_t{0xFFFF};
        const uint8_t upper[2] = {static_cast<uint8_t>(linearBase >> 24),
                                  static_cast<uint8_t>(linearBase >> 16)};
        AppendRecord(out, 0x04, 0, upper, 2);
        haveLinear = true;
      }
      offset = start - linearBase;
    }
    AppendRecord(out, 0x00, static_cast<uint16_t>(offset), d + start, end - start + 1);
    prevUsed = true;
    used = nextUsed;
  }
  // The end record is written even for an image with no used byte.
  out += ":00000001FF\r\n";
  return out;
}

int THexFile::StoreHex(const std::string& path) {
  auto fail = [&](HexStatus status, std::string reason) {
    HexResult r;
    r.status = status;
    r.reason = std::move(reason);
    return SetError(r, path);
  };
  // The text is built before the file is opened, so a memory failure never reaches path.
  std::string text;
  try {
    text = HexText();
  } catch (const std::exception&) {
    return fail(HexStatus::kWriteError, "not enough memory for the text");
  }
  ReplacementFile out(path);
  if (out.fd() < 0) return fail(HexStatus::kCantCreate, std::strerror(out.error()));
  if (out.Write(text.data(), text.size()) != 0) {
    return fail(HexStatus::kWriteError, std::strerror(out.error()));
  }
  if (out.Commit() != 0) {
    return fail(HexStatus::kCantCreate, std::string("replacing it: ") + std::strerror(out.error()));
  }
  // Success clears the error text left by an earlier failure.
  hexError.clear();
  hexDetail.clear();
  return 0;
}

}  // namespace sparvane
