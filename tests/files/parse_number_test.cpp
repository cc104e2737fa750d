#include "files/parse_number.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sparvane {
namespace {

struct NumberCase {
  std::string_view text;
  int value;
};

TEST(ParseNumber, Table) {
  const NumberCase cases[] = {
      // The examples an operator is told about.
      {"0x1F", 31},
      {"0b101", 5},
      {"0x1b", 27},
      {"255", 255},
      {"1 000", 1000},
      // No digit at all.
      {"", 0},
      {"xyz", 0},
      {"abc", 0},  // a, c are no decimal digits; b switches to base 2
      {"0x", 0},
      {"  ", 0},
      // The base switches.
      {"0X1F", 1},        // only a lower-case x switches; F is no decimal digit
      {"0b102", 2},       // 2 is no binary digit
      {"b12", 1},         // b first: base 2
      {"0b1x1F", 0x11F},  // x switches to 16 even from base 2
      {"12x34", 12 * 16 * 16 + 3 * 16 + 4},
      {"0xb1", 0xB1},  // b is a digit in base 16, no switch
      {"0B101", 101},  // upper-case B does not switch
      {"0x00ff", 255},
      {"0xFfFf", 0xFFFF},
      // Everything else is skipped.
      {"-5", 5},
      {"$12,5", 125},
      {"0x12g34", 0x1234},
      {"1\t2\n3", 123},
      // 32-bit wrap.
      {"4294967295", -1},
      {"0xFFFFFFFF", -1},
      {"0x100000000", 0},
      {"2147483648", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << "text: " << c.text;
}

TEST(ParseNumber, ReadsAtMostTheFirstHundredCharacters) {
  std::string text(99, '0');
  text += "12";
  EXPECT_EQ(ParseNumber(text), 1);
  EXPECT_EQ(ParseNumber(std::string(100, ' ') + "7"), 0);
}

TEST(ParseNumber, StopsAtNul) {
  EXPECT_EQ(ParseNumber(std::string_view("12\0"
                                         "34",
                                         5)),
            12);
}

}  // namespace
}  // namespace sparvane
