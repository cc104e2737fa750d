/*
 * Turns typed text into an int by accumulating digits in the current base and skipping every other
 * character.
 */
#include "files/parse_number.h"

#include <cstdint>

namespace sparvane {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

}  // namespace

int ParseNumber(std::string_view text) {
  constexpr size_t kMaxChars = 100;
  uint32_t base = 10;
  uint32_t result = 0;
  for (size_t i = 0; i < text.size() && i < kMaxChars && text[i] != '\0'; ++i) {
    char c = text[i];
    if (c == 'x') {
      base = 16;
    } else if (c == 'b' && base == 10) {
      base = 2;
    } else if (uint32_t d = uint32_t(DigitValue(c)); d < base) {
      result = result * base + d;
    }
  }
  return int32_t(result);
}

}  // namespace sparvane
