// Reads a number that the operator typed ("0x1F", "0b101", "1 000").
#pragma once

#include <string_view>

namespace sparvane {

// Reads the first 100 characters (up to a NUL) from left to right in base 10;
// every 'x' switches to base 16, a 'b' to base 2 while the base is still 10.
// '0'-'9', 'A'-'F' and 'a'-'f' are digits 0-15, taken when below the base
// (result = result * base + digit); everything else is skipped. No digit: 0.
// The arithmetic wraps at 32 bits.
int ParseNumber(std::string_view text);

}  // namespace sparvane
