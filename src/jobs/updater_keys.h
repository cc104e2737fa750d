// The hardware keys a special updater may be made for: the ignition models we
// sell. A firmware name must be accepted by at least one of them. Prototypes,
// demonstration boards and testers are left out. Pyron3 stands in the list
// twice, as it always has; a Pyron3 firmware lists its key twice.
#pragma once

#include <cstdint>
#include <iterator>

#include "jobs/hardware_keys.h"

namespace sparvane {

// clang-format off
inline constexpr uint16_t kUpdaterKeys[] = {
  // Kestrel (ATmega8, ATmega328PB)
  0x1001, 0x1002, 0x1004, 0x1008,
  // Zentor, Pyron1 (ATmega16..128, AT90CAN, ATmega328)
  0x1010, 0x1012, 0x1020, 0x1021, 0x1030, 0x1031, 0x1042, 0x1044,
  0x1050, 0x1060, 0x1062, 0x1070, 0x1071, 0x1080, 0x1088,
  // Strato (ATmega1284)
  0x1090, 0x1091, 0x1094,
  // Pyron (dsPIC30F)
  0x2001, 0x2002, 0x2008, 0x2010, 0x2011, 0x2020, 0x2008,
  // Strato (SH-2)
  0x3001, 0x3002, 0x3010, 0x3011,
  // Zentor, Pyron (SAM C21)
  0x4001, 0x4020, 0x4021, 0x4030, 0x4031,
};
// clang-format on

namespace updater_keys_detail {

constexpr int Repeats() {
  int repeats = 0;
  for (size_t i = 0; i < std::size(kUpdaterKeys); ++i) {
    for (size_t j = 0; j < i; ++j) repeats += kUpdaterKeys[i] == kUpdaterKeys[j];
  }
  return repeats;
}

constexpr bool AllAreIgnitionRows() {
  for (uint16_t key : kUpdaterKeys) {
    bool covered = false;  // by value: the address sanitizer makes a global's address no constant
    for (const auto& row : kHardwareKeys) covered = covered || row.Covers(key);
    if (key & kDeviceKeyBit || !covered) return false;
  }
  return true;
}

static_assert(std::size(kUpdaterKeys) == 38, "the updater key list holds 38 keys");
static_assert(Repeats() == 1, "exactly one updater key is listed twice");
static_assert(AllAreIgnitionRows(), "every updater key is an ignition row of kHardwareKeys");

}  // namespace updater_keys_detail

}  // namespace sparvane
