// What an Atmel unit's fuses must hold, by processor type: each rule that a
// fuse byte breaks sets its bits in fuseErrors. Pure data.
#pragma once

#include <cstdint>

namespace sparvane {

// Where each fuse byte lies in the RD_FUSES answer of an Atmel unit.
enum AtmelFuse : uint8_t { FUSE_LOW = 0, FUSE_LOCK = 1, FUSE_EXTENDED = 2, FUSE_HIGH = 3 };

// Processors that share their fuse rules.
enum class FuseGroup : uint8_t { kAny, kMega, kMega328, kMega328PB, kCan, kMega1284 };

struct FuseGroupRow {
  uint8_t type;  // processor type byte
  FuseGroup group;
};

// clang-format off
inline constexpr FuseGroupRow kFuseGroups[] = {
  // type        group
  {.type = 3,  .group = FuseGroup::kMega},       // ATMega8
  {.type = 4,  .group = FuseGroup::kMega},       // ATMega16
  {.type = 5,  .group = FuseGroup::kMega},       // ATMega32
  {.type = 6,  .group = FuseGroup::kMega},       // ATMega64
  {.type = 7,  .group = FuseGroup::kMega},       // ATMega128
  {.type = 14, .group = FuseGroup::kMega},       // ATMega64
  {.type = 15, .group = FuseGroup::kMega},       // ATMega128
  {.type = 21, .group = FuseGroup::kMega328},    // ATMega328
  {.type = 25, .group = FuseGroup::kMega328PB},  // ATMega328PB
  {.type = 22, .group = FuseGroup::kCan},        // AT90CAN64
  {.type = 23, .group = FuseGroup::kCan},        // AT90CAN128
  {.type = 39, .group = FuseGroup::kMega1284},   // ATMega1284
  {.type = 47, .group = FuseGroup::kMega1284},   // ATMega1284
};
// clang-format on

// The fuse byte, masked, must be `want` or `alsoWant`; otherwise `errors` go
// into fuseErrors.
struct FuseRule {
  FuseGroup group;
  AtmelFuse fuse;
  uint8_t mask;
  uint8_t want;
  uint8_t alsoWant;
  uint8_t errors;
};

// clang-format off
inline constexpr FuseRule kAtmelFuseRules[] = {
  // group                 fuse           mask  want  also  errors
  {FuseGroup::kAny,       FUSE_HIGH,     0x40, 0x40, 0x40, 1},
  {FuseGroup::kMega,      FUSE_LOW,      0xC0, 0x00, 0x00, 2},
  {FuseGroup::kMega,      FUSE_HIGH,     0x10, 0x00, 0x00, 4},
  {FuseGroup::kMega,      FUSE_LOW,      0x3F, 0x2E, 0x2E, 8},
  {FuseGroup::kMega328,   FUSE_EXTENDED, 0x07, 0x04, 0x04, 2},
  {FuseGroup::kMega328,   FUSE_HIGH,     0xF0, 0xD0, 0xD0, 4},
  {FuseGroup::kMega328,   FUSE_LOW,      0xFF, 0xE6, 0xE6, 8},
  {FuseGroup::kMega328PB, FUSE_EXTENDED, 0x07, 0x04, 0x04, 2},
  {FuseGroup::kMega328PB, FUSE_HIGH,     0xF0, 0xD0, 0xD0, 4},
  {FuseGroup::kCan,       FUSE_EXTENDED, 0x0E, 0x0C, 0x0C, 2},
  {FuseGroup::kCan,       FUSE_LOW,      0x3F, 0x2E, 0x2E, 4 | 8},
  {FuseGroup::kMega1284,  FUSE_EXTENDED, 0x07, 0x04, 0x04, 2},
  {FuseGroup::kMega1284,  FUSE_LOW,      0x3F, 0x26, 0x17, 4 | 8},
};
// clang-format on

// fuseErrors of an Atmel unit of processor `type` with these fuse bytes.
constexpr uint8_t AtmelFuseErrors(uint8_t type, const uint8_t* fuses) {
  FuseGroup group = FuseGroup::kAny;
  for (const auto& row : kFuseGroups) {
    if (row.type == type) group = row.group;
  }
  uint8_t errors = 0;
  for (const auto& rule : kAtmelFuseRules) {
    if (rule.group != FuseGroup::kAny && rule.group != group) continue;
    const uint8_t value = fuses[rule.fuse] & rule.mask;
    if (value != rule.want && value != rule.alsoWant) errors |= rule.errors;
  }
  return errors;
}

}  // namespace sparvane
