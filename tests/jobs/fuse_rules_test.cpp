#include "jobs/fuse_rules.h"

#include <gtest/gtest.h>

namespace sparvane {
namespace {

struct FuseCase {
  uint8_t type;
  uint8_t low, lock, extended, high;
  uint8_t errors;
};

TEST(AtmelFuseRules, EachBrokenRuleSetsItsBits) {
  const FuseCase cases[] = {
      {7, 0x2E, 0xFF, 0xFF, 0xC8, 0},  // ATMega128 as shipped
      {7, 0xEE, 0xFF, 0xFF, 0xD8, 2 | 4},
      {7, 0x3F, 0xFF, 0xFF, 0x88, 1 | 8},
      {21, 0xE6, 0xFF, 0xFC, 0xD9, 0},  // ATMega328 as shipped
      {21, 0xE2, 0xFF, 0xFD, 0xDF, 2 | 8},
      {25, 0x00, 0xFF, 0xFC, 0xC9, 4},  // no rule for the low fuse
      {22, 0x2E, 0xFF, 0xFD, 0x99, 1},
      {23, 0x3E, 0xFF, 0xFF, 0x40, 2 | 4 | 8},
      {39, 0xD7, 0xFF, 0xFC, 0x40, 0},  // either clock setting of the low fuse
      {39, 0x26, 0xFF, 0xFC, 0x40, 0},
      {47, 0x2E, 0xFF, 0xFB, 0x40, 2 | 4 | 8},
      {2, 0x00, 0x00, 0x00, 0x00, 1},  // a type without rules: the high fuse's bit 6 only
  };
  for (const FuseCase& c : cases) {
    const uint8_t fuses[4] = {c.low, c.lock, c.extended, c.high};
    EXPECT_EQ(AtmelFuseErrors(c.type, fuses), c.errors)
        << "type " << int{c.type} << " low 0x" << std::hex << int{c.low};
  }
}

}  // namespace
}  // namespace sparvane
