/*
 * Two linear-search lookups. EepromServiceFor turns a hardware key's row into flags, EEPROM kind
 * and size, and the ADVANCED_REV bit decides the command-set outcomes. TwoWireRegistersFor finds a
 * chip's register set among rows that each cover two chip codes.
 */
#include "jobs/service_table.h"

#include "channel/device_head.h"

namespace sparvane {
namespace {

constexpr int kEepromSmall = 0x4000;
constexpr int kEepromLarge = 0x8000;

struct TwoWireRow {
  int chips[2];
  TwoWireRegisters registers;
};

// clang-format off
constexpr TwoWireRow kTwoWireRows[] = {
  // types                          port  TWBR  TWSR  TWDR  TWCR  sixth
  {.chips = {4, 5},   .registers = {0x35, 0x20, 0x21, 0x23, 0x56, 0x22}},  // ATmega16/32
  {.chips = {6, 7},   .registers = {0x35, 0x70, 0x71, 0x73, 0x74, 0x72}},  // ATmega64/128
  {.chips = {21, 39}, .registers = {0x28, 0xB8, 0xB9, 0xBB, 0xBC, 0xBD}},  // ATmega328/1284
  {.chips = {22, 23}, .registers = {0x2B, 0xB8, 0xB9, 0xBB, 0xBC, 0xBD}},  // AT90CAN64/128
};
// clang-format on

}  // namespace

// The first row with the key decides, and a key with no row gets all zeros. Example: 0x1080 gives
// direct access of 0x8000 bytes with ADVANCED_REV. Without it, the same key gets load/store and
// the SPI kind, with no EEPROM flag.
EepromService EepromServiceFor(uint16_t hardwareKey, int commandSetLevel) {
  const bool direct = (commandSetLevel & COMMAND_SET_ADVANCED_REV) != 0;
  const EepromService directAccess{kServiceLoadStore | kServiceEeprom, kEepromDirect, kEepromLarge};
  for (const auto& row : kServiceTable) {
    if (row.key != hardwareKey) continue;
    switch (row.outcome) {
      case EepromOutcome::TwoWireMask3:
        return {kServiceLoadStore | kServiceEeprom, kEepromTwoWireMask3, kEepromSmall};
      case EepromOutcome::TwoWireMask30:
        return {kServiceLoadStore | kServiceEeprom, kEepromTwoWireMask30, kEepromSmall};
      case EepromOutcome::TwoWireMask3Second:
        return {kServiceLoadStore | kServiceEeprom, kEepromTwoWireMask3Second, kEepromSmall};
      case EepromOutcome::CommandSetFirst:
        return direct ? directAccess
                      : EepromService{kServiceLoadStore, kEepromSerialPeripheral, kEepromLarge};
      case EepromOutcome::LoadStoreOnly:
        return {kServiceLoadStore, kEepromNone, 0};
      case EepromOutcome::CommandSetSecond:
        return direct ? directAccess : EepromService{};
    }
  }
  return {};
}

std::optional<TwoWireRegisters> TwoWireRegistersFor(int chip) {
  for (const auto& row : kTwoWireRows) {
    // A chip matches a row in either slot, so 21 and 39 share a set.
    if (row.chips[0] == chip || row.chips[1] == chip) return row.registers;
  }
  return std::nullopt;
}

}  // namespace sparvane
