#include "jobs/service_table.h"

#include <gtest/gtest.h>

namespace sparvane {
namespace {

struct ServiceCase {
  uint16_t key;
  int commandSetLevel;
  int serviceFlags;
  int eepromKind;
  int eepromSize;
};

TEST(ServiceTable, OutcomesByKeyAndCommandSet) {
  const ServiceCase cases[] = {
      // Two-wire EEPROMs do not depend on the command set.
      {0x1042, 0, 3, 1, 0x4000},  // mask 3
      {0x1042, 2, 3, 1, 0x4000},
      {0x1050, 0, 3, 2, 0x4000},  // mask 0x30
      {0x1060, 3, 3, 4, 0x4000},  // mask 3, second group
      // First form: direct access with bit 1, else SPI with load/store only.
      {0x1088, 0, 1, 3, 0x8000},
      {0x1088, 1, 1, 3, 0x8000},
      {0x1088, 2, 3, 255, 0x8000},
      {0x1088, 3, 3, 255, 0x8000},
      {0x2010, 0, 1, 0, 0},  // load/store only
      {0x2010, 2, 1, 0, 0},
      // Second form: direct access with bit 1, else nothing.
      {0x4020, 0, 0, 0, 0},
      {0x4020, 1, 0, 0, 0},
      {0x4020, 6, 3, 255, 0x8000},
      // Keys without a row.
      {0x3001, 2, 0, 0, 0},
      {0x0000, 2, 0, 0, 0},
      {0x8001, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "key 0x" << c.key << " level " << c.commandSetLevel);
    const EepromService s = EepromServiceFor(c.key, c.commandSetLevel);
    EXPECT_EQ(s.serviceFlags, c.serviceFlags);
    EXPECT_EQ(s.eepromKind, c.eepromKind);
    EXPECT_EQ(s.eepromSize, c.eepromSize);
  }
}

// Both keys of a shared hardware row have their service.
TEST(ServiceTable, SharedHardwareRowKeysBothServed) {
  ASSERT_EQ(FindHardwareKey(0x1044), FindHardwareKey(0x1045));
  EXPECT_EQ(EepromServiceFor(0x1044, 0).eepromKind, kEepromTwoWireMask30);
  EXPECT_EQ(EepromServiceFor(0x1045, 0).eepromKind, kEepromTwoWireMask30);
}

// Only kinds with a transfer may offer the EEPROM jobs: SPI never does.
TEST(ServiceTable, EepromJobsOnlyForKindsWithTransfer) {
  for (const auto& row : kServiceTable) {
    for (int level = 0; level < 4; ++level) {
      const EepromService s = EepromServiceFor(row.key, level);
      if (s.serviceFlags & kServiceEeprom) {
        EXPECT_NE(s.eepromKind, kEepromSerialPeripheral) << std::hex << row.key;
        EXPECT_NE(s.eepromKind, kEepromNone) << std::hex << row.key;
        EXPECT_GT(s.eepromSize, 0) << std::hex << row.key;
      }
    }
  }
}

TEST(ServiceTableTwoWire, RegisterSetsByChip) {
  const TwoWireRegisters mega16{0x35, 0x20, 0x21, 0x23, 0x56, 0x22};
  const TwoWireRegisters mega128{0x35, 0x70, 0x71, 0x73, 0x74, 0x72};
  const TwoWireRegisters mega328{0x28, 0xB8, 0xB9, 0xBB, 0xBC, 0xBD};
  const TwoWireRegisters can128{0x2B, 0xB8, 0xB9, 0xBB, 0xBC, 0xBD};
  const std::pair<int, TwoWireRegisters> cases[] = {
      {4, mega16},   {5, mega16},   {6, mega128}, {7, mega128},
      {21, mega328}, {39, mega328}, {22, can128}, {23, can128},
  };
  for (const auto& [chip, regs] : cases) {
    const auto found = TwoWireRegistersFor(chip);
    ASSERT_TRUE(found.has_value()) << chip;
    EXPECT_EQ(*found, regs) << chip;
  }
  // Chips without a set: the caller keeps its last one.
  for (int chip : {0, 3, 15, 25, 114 * 256 + 36, 130 * 256 + 71, 160 * 256 + 23}) {
    EXPECT_FALSE(TwoWireRegistersFor(chip).has_value()) << chip;
  }
}

}  // namespace
}  // namespace sparvane
