/*
 * Checks the frame helpers on their own: the 16-bit CRC against fixed values and against a
 * bit-by-bit register, the acknowledge byte and its check bits, the payload and reply scrambling,
 * and the wrap of the frame index.
 */
#include "wire/frame_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sparvane::frame {
namespace {

struct CrcCase {
  std::vector<uint8_t> bytes;
  uint16_t crc;
};

TEST(FrameCrc, GoldenValues) {
  const CrcCase cases[] = {
      {{0x00, 0x01, 0x00}, 0x1BB3},  // NOP
      {{0x01, 0x01, 0x00}, 0xDE2B},  // GET_HW_T
      {{0x0F, 0x01, 0x00}, 0x9532},  // RESET
      {{'a', 'b', 'c'}, 0x7BE7},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc16(c.bytes.data(), c.bytes.size()), c.crc);
}

// The table-driven CRC against the plain bit-serial definition.
TEST(FrameCrc, TableMatchesTheBitSerialRegister) {
  // A fixed seed and a linear congruential step make the 2000 inputs repeatable. Lengths run from
  // 0 to 299, so the empty input must give the register's start value, 1.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes(round % 300);
    for (auto& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    uint16_t r = 1;
    for (uint8_t b : bytes) {
      for (int bit = 0; bit < 8; ++bit) {
        // The top bit is read before the shift. When it falls out, the polynomial is folded in.
        // Each byte enters lowest bit first.
        bool top = r & 0x8000;
        r = static_cast<uint16_t>((r << 1) | ((b >> bit) & 1));
        if (top) r ^= kCrcPolynomial;
      }
    }
    ASSERT_EQ(Crc16(bytes.data(), bytes.size()), r) << "length " << bytes.size();
  }
}

TEST(FrameAckByte, ExamplesAndCheckBits) {
  EXPECT_EQ(AckByte(true, 1), 0x91);
  EXPECT_EQ(AckByte(true, 2), 0xF2);
  EXPECT_EQ(AckByte(true, 15), 0xDF);
  EXPECT_EQ(AckByte(false, 1), 0xC1);
  EXPECT_EQ(AckByte(false, 15), 0x8F);
  // The announcement byte must fail the check, so that it is never read as an acknowledge.
  EXPECT_FALSE(AckCheckBitsGood(kAnnounceByte));
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(AckCheckBitsGood(AckByte(true, i)));
    EXPECT_TRUE(AckCheckBitsGood(AckByte(false, i)));
  }
}

TEST(FrameScramble, RoundTripsForEveryLength) {
  for (size_t n : {1u, 2u, 255u, 256u}) {
    std::vector<uint8_t> plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 37 + 5);
    auto p = plain;
    ScramblePayload(p.data(), n);
    // Checking that scrambling changed the bytes keeps a scramble that does nothing from passing
    // the round trip.
    EXPECT_NE(p, plain);
    UnscramblePayload(p.data(), n);
    EXPECT_EQ(p, plain);
    ScrambleReply(p.data(), n);
    UnscrambleReply(p.data(), n);
    EXPECT_EQ(p, plain);
  }
}

TEST(FrameScramble, KnownBytes) {
  uint8_t p[2] = {0x00, 0x6E};
  ScramblePayload(p, 2);  // (x ^ 0x6E) + i + 1
  EXPECT_EQ(p[0], 0x6F);
  EXPECT_EQ(p[1], 0x02);
  uint8_t r[256] = {};
  r[0] = static_cast<uint8_t>(0x6E);  // n = 256: plain = (received + i) ^ K
  UnscrambleReply(r, 256);
  EXPECT_EQ(r[0], 0x00);
  EXPECT_EQ(r[1], 0x6F);
}

TEST(FrameIndex, FifteenIsFollowedByTwo) {
  EXPECT_EQ(NextIndex(0), 1);
  EXPECT_EQ(NextIndex(1), 2);
  EXPECT_EQ(NextIndex(14), 15);
  EXPECT_EQ(NextIndex(15), 2);
}

}  // namespace
}  // namespace sparvane::frame
