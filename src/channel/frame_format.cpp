/*
 * Builds and checks the pieces of the unit's wire format: a 16-bit checksum, reversible scrambling
 * of outgoing payloads and incoming replies, a self-checking acknowledge byte, and the baud rate
 * for each speed code. Each unscramble undoes its scramble by taking off the same position offset
 * before the key XOR.
 */
#include "channel/frame_format.h"

namespace sparvane::frame {

// Starting from 1, shifts each byte's bits into the low end, least significant bit first; whenever
// a set bit leaves the top, the polynomial is XORed in.
uint16_t Crc16(const uint8_t* p, size_t n, uint16_t polynomial) {
  uint16_t r = 1;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      bool top = r & 0x8000;
      r = static_cast<uint16_t>((r << 1) | ((p[i] >> bit) & 1));
      if (top) r ^= polynomial;
    }
  }
  return r;
}

void ScramblePayload(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] ^ kScrambleKey) + i + 1);
}

void UnscramblePayload(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] - i - 1) ^ kScrambleKey);
}

void ScrambleReply(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] ^ kScrambleKey) + (n - i));
}

void UnscrambleReply(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] - (n - i)) ^ kScrambleKey);
}

namespace {
int CheckBits(uint8_t b) {
  int b6 = ((b >> 0) ^ (b >> 2) ^ (b >> 4)) & 1;
  int b5 = ((b >> 1) ^ (b >> 3)) & 1;
  return (b6 << 6) | (b5 << 5);
}
}  // namespace

// Example: AckByte(true, 3) makes 0x93, whose check bits come to 0 and 1, giving 0xB3.
uint8_t AckByte(bool ack, int index) {
  uint8_t b = static_cast<uint8_t>(0x80 | (ack ? 0x10 : 0) | (index & 0x0F));
  return static_cast<uint8_t>(b | CheckBits(b));
}

bool AckCheckBitsGood(uint8_t b) {
  return (b & 0x60) == CheckBits(b);
}

int BaudOfSpeedCode(int code) {
  switch (code & 0x7F) {
    case 1:
      return 115200;
    case 2:
      return 250000;
    case 3:
      return 500000;
    case 4:
      return 1000000;
    case 34:
      return 345500;
    case 69:
      return 691000;
    default:
      return 57600;
  }
}

}  // namespace sparvane::frame
