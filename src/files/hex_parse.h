// What the readers of the two firmware formats share: the state of one parse,
// the outcome of a line, and storing bytes into the image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/hex_file.h"

namespace sparvane {

enum class HexStep { kMore, kDone, kFail };

// State that lives from the first line to the last.
struct HexParseState {
  explicit HexParseState(THexFile& image) : img(image) {}

  THexFile& img;
  int line = 0;
  uint64_t base = 0;     // Intel: extended base address
  bool segment = false;  // Intel: false linear, true segment addressing
  uint32_t counter = 0;  // S-records: data records since the last S0
  HexResult result;
};

// Digit values of hexadecimal characters in either case, -1 for the others.
inline constexpr auto kHexDigitValue = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                  : int8_t{-1};
  }
  return t;
}();

// The two characters at 1-based positions pos and pos+1 as one byte; false when
// the line ends before them or one is not a hexadecimal digit.
inline bool HexByteAt(std::string_view s, size_t pos, uint8_t& out) {
  if (pos < 1 || pos + 1 > s.size()) return false;
  const int hi = kHexDigitValue[static_cast<uint8_t>(s[pos - 1])];
  const int lo = kHexDigitValue[static_cast<uint8_t>(s[pos])];
  if ((hi | lo) < 0) return false;
  out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

HexStep HexFail(HexParseState& st, HexStatus status, int column, std::string reason);
// A field of `width` characters at `column` that does not convert.
HexStep HexSyntax(HexParseState& st, size_t column, size_t width, std::string_view s,
                  std::string what);
// The end record: the bytes below imageStart are set back to 0xFF.
HexStep HexFinish(HexParseState& st);
// Stores n bytes from `address` on with one check of the range; false (with the
// failure set, the bytes below the image's end stored) when they do not fit.
bool HexStore(HexParseState& st, uint64_t address, const uint8_t* d, size_t n);

HexStep IntelLine(HexParseState& st, std::string_view s);
HexStep SrecLine(HexParseState& st, std::string_view s);

}  // namespace sparvane
