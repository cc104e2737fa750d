/*
 * Parses a command-line number in two steps. ReadWhole reads the digits in base 10, 16 or 2 and
 * caps the value. ReadNumber then checks the value against the argument's range and reports either
 * failure through the Reporter's outcome.
 */
#include "app/cli_numbers.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sparvane::cli {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Whole {
  bool large = false;  // more than any argument takes
  int64_t value = 0;
};

// The number `text` writes, or none when it is not one.
std::optional<Whole> ReadWhole(std::string_view text) {
  constexpr int64_t kLarge = int64_t{1} << 40;
  int base = 10;
  // The prefix needs at least one digit after it, so a bare "0x" stays decimal and fails at its
  // 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  Whole w;
  for (char c : text) {
    const int d = DigitValue(c);
    if (d < 0 || d >= base) return std::nullopt;
    w.value = w.value * base + d;
    // Capping at 2^40 keeps the next multiply inside int64_t (at most 2^44). Large stays set, so a
    // longer digit string is refused as out of range.
    if (w.value >= kLarge) {
      w.large = true;
      w.value = kLarge;
    }
  }
  return w;
}

}  // namespace

bool ReadNumber(Reporter& out, const char* what, const std::string& text, int low, int high,
                int& value) {
  const std::string name = std::string(what) + " \"" + text + "\"";
  const std::optional<Whole> w = ReadWhole(text);
  if (!w) {
    out.SetOutcome(name + " is not a number",
                   "a number is whole and has no sign: decimal 255, hexadecimal 0xFF or binary "
                   "0b11111111");
    return false;
  }
  if (w->large || w->value < low || w->value > high) {
    out.SetOutcome(name + " is out of range",
                   "it must lie in " + std::to_string(low) + ".." + std::to_string(high));
    return false;
  }
  value = static_cast<int>(w->value);
  return true;
}

}  // namespace sparvane::cli
