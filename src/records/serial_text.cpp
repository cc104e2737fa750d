/*
 * Converts an 8-byte SerialNumber to and from text: SerialHex writes two lower-case hex digits per
 * byte in array order, and SerialFromText chooses a parser by length alone, 16 characters for hex
 * and 19 for the display form. Both parsers read fixed digit runs through Number.
 */
#include "records/serial_text.h"

#include <cstdio>

namespace sparvane {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` digits of `base` at `pos`; -1 when one is not a digit.
int Number(std::string_view text, size_t pos, size_t count, int base) {
  // Number checks no bounds itself; the length test in SerialFromText keeps every pos + count
  // inside text. HexDigit also accepts a-f in base 10, so d >= base rejects them: "2a" in base 10
  // gives -1.
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0 || d >= base) return -1;
    value = value * base + d;
  }
  return value;
}

std::optional<SerialNumber> FromHex(std::string_view text) {
  SerialNumber n{};
  for (size_t i = 0; i < n.size(); ++i) {
    const int byte = Number(text, 2 * i, 2, 16);
    if (byte < 0) return std::nullopt;
    n[i] = static_cast<uint8_t>(byte);
  }
  return n;
}

// "yymmdd-hhmmss-LLLrr": bytes 7..2 in decimal, byte 1 in three decimal
// digits, byte 0 in hex.
std::optional<SerialNumber> FromDisplay(std::string_view text) {
  if (text[6] != '-' || text[13] != '-') return std::nullopt;
  constexpr size_t kPairs[] = {0, 2, 4, 7, 9, 11};  // bytes 7, 6, 5, 4, 3, 2
  SerialNumber n{};
  for (size_t i = 0; i < 6; ++i) {
    const int v = Number(text, kPairs[i], 2, 10);
    if (v < 0) return std::nullopt;
    n[7 - i] = static_cast<uint8_t>(v);
  }
  const int level = Number(text, 14, 3, 10);
  const int random = Number(text, 17, 2, 16);
  // Three decimal digits reach 999, so levels above 255 are refused: "255" fits, "256" does not.
  if (level < 0 || level > 255 || random < 0) return std::nullopt;
  n[1] = static_cast<uint8_t>(level);
  n[0] = static_cast<uint8_t>(random);
  return n;
}

}  // namespace

std::string SerialHex(const SerialNumber& serial) {
  std::string text;
  char hex[3];
  for (uint8_t b : serial) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

std::optional<SerialNumber> SerialFromText(std::string_view text) {
  if (text.size() == 16) return FromHex(text);
  if (text.size() == 19) return FromDisplay(text);
  return std::nullopt;
}

}  // namespace sparvane
