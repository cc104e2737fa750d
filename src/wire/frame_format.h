// Wire format of the bootloader protocol, shared by the host's frame layer and
// the simulated unit: CRC, scrambling, acknowledge bytes and command codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sparvane::frame {

constexpr uint16_t kCrcPolynomial = 0x1083;
constexpr uint8_t kScrambleKey = 0x6E;
constexpr uint8_t kAnnounceByte = 0xEF;  // a starting bootloader, device to host
constexpr uint8_t kProbeByte = 0xBF;     // host to device, answered by an acknowledge
constexpr int kMaxPayload = 256;
constexpr int kMaxFrame = kMaxPayload + 4;

// Command codes (bits 0-3 of the command byte) and page bits.
enum : uint8_t {
  NOP = 0,
  GET_HW_T = 1,
  SET_SPEED = 2,
  GET_ADR = 3,
  SET_ADR = 4,
  RD_FUSES = 5,
  LK_FUSES = 6,
  GET_DEBUG = 7,
  SND_DATA = 8,
  GET_DATA = 9,
  SND_SPEC = 10,
  GET_CRC = 11,
  ST = 12,
  LD = 13,
  RESET = 15,
};
// SND_SPEC codes, its one payload byte.
enum : uint8_t {
  SPEC_TUNNEL_CLOSED = 0x20,   // after SPEC_TUNNEL_CLOSE: back to the unit at the cable
  SPEC_TUNNEL_OPEN = 0x21,     // followed by SPEC_TUNNEL_THROUGH
  SPEC_TUNNEL_THROUGH = 0x28,  // after SPEC_TUNNEL_OPEN: the link runs to the unit behind
  SPEC_TUNNEL_CLOSE = 0x29,    // followed by SPEC_TUNNEL_CLOSED
  SPEC_TUNNEL_PROBE = 0x2F,    // a unit behind a tunnel acknowledges it twice
  SPEC_BEFORE_WRITE = 0xA0,    // before the flash is written
  SPEC_COMMIT = 0xAA,          // SH-2: takes the info block over, answered once programmed
  SPEC_SAMC_FINISH = 0xB0,     // SAM C: the upload is finished
};

constexpr uint8_t kReadPage = 0x10;
constexpr uint8_t kErasePage = 0x20;
constexpr uint8_t kWritePage = 0x40;

// Bits from least to most significant, register starting at 1, no final XOR.
uint16_t Crc16(const uint8_t* p, size_t n, uint16_t polynomial = kCrcPolynomial);

// SND_DATA payloads, host to device, and back on the device.
void ScramblePayload(uint8_t* p, size_t n);
void UnscramblePayload(uint8_t* p, size_t n);
// Data of every reply frame, device to host, and back on the host.
void ScrambleReply(uint8_t* p, size_t n);
void UnscrambleReply(uint8_t* p, size_t n);

// Acknowledge byte with its check bits: bit 7 set, bit 6 = b0^b2^b4, bit 5 = b1^b3.
uint8_t AckByte(bool ack, int index);
bool AckCheckBitsGood(uint8_t b);

// The rate of a speed code (SET_SPEED payload): its low 7 bits; 57600 when not listed.
int BaudOfSpeedCode(int code);

// The next index after `index` in the device's sequence: 1, 2, ..., 15, 2, ...
inline int NextIndex(int index) {
  return index + 1 >= 16 ? 2 : index + 1;
}

}  // namespace sparvane::frame
