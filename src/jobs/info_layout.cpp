/*
 * Converts the info block between its logical byte array and the 44-byte word layout. Stored
 * groups 2..10 each carry two payload bytes, at logical offsets 30..47. Stored bytes 0..7 hold the
 * start vector instead.
 */
#include "jobs/info_layout.h"

#include <algorithm>

namespace sparvane {

namespace {

// Logical offset of the payload of stored group g (g = 2..10).
int LogicalOfGroup(int g) {
  // Worked example: group 2 maps to logical offset 30, and the last group, 10, maps to 46.
  return 30 + 2 * (g - 2);
}

}  // namespace

void DecodeWordInfo(const uint8_t* stored, std::array<uint8_t, INFO_SIZE>& info) {
  // Filling first leaves every logical byte outside 30..47 at 0xFF, since the stored layout
  // carries nothing for them.
  info.fill(0xFF);
  for (int g = 2; g < kWordInfoSize / 4; ++g) {
    info[LogicalOfGroup(g)] = stored[4 * g];
    info[LogicalOfGroup(g) + 1] = stored[4 * g + 1];
  }
}

std::array<uint8_t, kWordInfoSize> EncodeWordInfo(const std::array<uint8_t, INFO_SIZE>& info,
                                                  const uint8_t* startVector) {
  std::array<uint8_t, kWordInfoSize> stored{};
  // Groups 0 and 1 (stored bytes 0..7) hold the start vector, so both loops begin at group 2.
  std::copy(startVector, startVector + 8, stored.begin());
  for (int g = 2; g < kWordInfoSize / 4; ++g) {
    stored[4 * g] = info[LogicalOfGroup(g)];
    stored[4 * g + 1] = info[LogicalOfGroup(g) + 1];
    stored[4 * g + 2] = 0xFF;
    stored[4 * g + 3] = 0x00;
  }
  return stored;
}

}  // namespace sparvane
