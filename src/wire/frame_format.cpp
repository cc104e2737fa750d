#include "wire/frame_format.h"

namespace sparvane::frame {

namespace {

// The bit-serial register: bits enter at the bottom, least significant first,
// and the polynomial is added when a one leaves the top.
constexpr uint16_t ShiftBit(uint16_t r, int bit, uint16_t polynomial) {
  bool top = r & 0x8000;
  r = static_cast<uint16_t>((r << 1) | bit);
  return top ? static_cast<uint16_t>(r ^ polynomial) : r;
}

// Eight shifts at once: which polynomials are added depends on the top byte
// only, and the data byte lands reversed in the bottom byte.
struct CrcTable {
  uint16_t top[256];
  uint8_t reversed[256];
};

constexpr CrcTable MakeTable(uint16_t polynomial) {
  CrcTable t{};
  for (int h = 0; h < 256; ++h) {
    uint16_t r = static_cast<uint16_t>(h << 8);
    for (int i = 0; i < 8; ++i) r = ShiftBit(r, 0, polynomial);
    t.top[h] = r;
    uint8_t rev = 0;
    for (int i = 0; i < 8; ++i) rev = static_cast<uint8_t>(rev | ((h >> i) & 1) << (7 - i));
    t.reversed[h] = rev;
  }
  return t;
}

constexpr CrcTable kTable = MakeTable(kCrcPolynomial);

}  // namespace

uint16_t Crc16(const uint8_t* p, size_t n, uint16_t polynomial) {
  uint16_t r = 1;
  if (polynomial == kCrcPolynomial) {
    for (size_t i = 0; i < n; ++i) {
      r = static_cast<uint16_t>((r << 8) ^ kTable.reversed[p[i]] ^ kTable.top[r >> 8]);
    }
    return r;
  }
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 0; bit < 8; ++bit) r = ShiftBit(r, (p[i] >> bit) & 1, polynomial);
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
