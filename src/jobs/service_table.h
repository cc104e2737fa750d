// Which service functions (single-byte load/store, EEPROM read and write) a unit
// offers, by hardware key, and the two-wire peripheral registers through which
// the EEPROM of an Atmel unit is reached. Pure lookups.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

#include "jobs/hardware_keys.h"

namespace sparvane {

// Bits of serviceFlags.
inline constexpr int kServiceLoadStore = 1;
inline constexpr int kServiceEeprom = 2;

// Values of eepromKind.
inline constexpr int kEepromNone = 0;
inline constexpr int kEepromTwoWireMask3 = 1;
inline constexpr int kEepromTwoWireMask30 = 2;
inline constexpr int kEepromSerialPeripheral = 3;  // shown as SPI; no EEPROM jobs
inline constexpr int kEepromTwoWireMask3Second = 4;
inline constexpr int kEepromDirect = 255;  // block access by the bootloader's LD/ST

enum class EepromOutcome : uint8_t {
  TwoWireMask3,
  TwoWireMask30,
  TwoWireMask3Second,
  // Direct block access with an advanced command set, else an SPI EEPROM with
  // load/store only.
  CommandSetFirst,
  LoadStoreOnly,
  // Direct block access with an advanced command set, else no service at all.
  CommandSetSecond,
};

struct ServiceRow {
  uint16_t key;
  EepromOutcome outcome;
};

// clang-format off
inline constexpr ServiceRow kServiceTable[] = {
  // key           outcome                                           model
  {.key = 0x1002, .outcome = EepromOutcome::LoadStoreOnly},       // Kestrel1 R
  {.key = 0x1008, .outcome = EepromOutcome::LoadStoreOnly},       // Kestrel3
  {.key = 0x1012, .outcome = EepromOutcome::TwoWireMask3},        // Zentor1 Race
  {.key = 0x1030, .outcome = EepromOutcome::TwoWireMask3},        // Zentor3
  {.key = 0x1031, .outcome = EepromOutcome::TwoWireMask3},        // Zentor3 Twin
  {.key = 0x1040, .outcome = EepromOutcome::TwoWireMask3},        // Zentor4 Proto
  {.key = 0x1042, .outcome = EepromOutcome::TwoWireMask3},        // Zentor4
  {.key = 0x1044, .outcome = EepromOutcome::TwoWireMask30},       // Zentor4 CAN
  {.key = 0x1045, .outcome = EepromOutcome::TwoWireMask30},       // Zentor4 CAN, rev. B
  {.key = 0x1050, .outcome = EepromOutcome::TwoWireMask30},       // Zentor5
  {.key = 0x1060, .outcome = EepromOutcome::TwoWireMask3Second},  // Zentor6
  {.key = 0x1062, .outcome = EepromOutcome::TwoWireMask3Second},  // Zentor6 Gas
  {.key = 0x1070, .outcome = EepromOutcome::TwoWireMask3Second},  // Pyron1
  {.key = 0x1071, .outcome = EepromOutcome::TwoWireMask3Second},  // Pyron1 EX
  {.key = 0x1080, .outcome = EepromOutcome::CommandSetFirst},     // Zentor2 LC
  {.key = 0x1088, .outcome = EepromOutcome::CommandSetFirst},     // Zentor2 CAL
  {.key = 0x1094, .outcome = EepromOutcome::CommandSetFirst},     // Strato12 DF
  {.key = 0x2010, .outcome = EepromOutcome::LoadStoreOnly},       // Pyron4
  {.key = 0x2011, .outcome = EepromOutcome::LoadStoreOnly},       // Pyron4 EX
  {.key = 0x3002, .outcome = EepromOutcome::CommandSetFirst},     // Strato16 LNG
  {.key = 0x3011, .outcome = EepromOutcome::CommandSetFirst},     // Strato20 DF
  {.key = 0x4020, .outcome = EepromOutcome::CommandSetSecond},    // Zentor8
  {.key = 0x4021, .outcome = EepromOutcome::CommandSetSecond},    // Zentor8 CAN
  {.key = 0x4031, .outcome = EepromOutcome::CommandSetSecond},    // Pyron8 EX
  {.key = 0x7F01, .outcome = EepromOutcome::TwoWireMask3},        // Demo board M128
  {.key = 0x7F02, .outcome = EepromOutcome::CommandSetFirst},     // Demo board M328
  {.key = 0x7F30, .outcome = EepromOutcome::CommandSetSecond},    // Demo board SAMC21
};
// clang-format on

struct EepromService {
  int serviceFlags = 0;
  int eepromKind = kEepromNone;
  int eepromSize = 0;
};

// The services of a unit; a key without a row offers none (0, 0, 0). Bit
// COMMAND_SET_ADVANCED_REV of `commandSetLevel` marks a bootloader with direct
// EEPROM block access.
EepromService EepromServiceFor(uint16_t hardwareKey, int commandSetLevel);

// Data-space addresses of an Atmel two-wire peripheral. The transfers use the
// port register (pull-ups), TWBR, TWDR and TWCR.
struct TwoWireRegisters {
  uint16_t port;
  uint16_t twbr;
  uint16_t twsr;
  uint16_t twdr;
  uint16_t twcr;
  uint16_t sixth;

  friend bool operator==(const TwoWireRegisters&, const TwoWireRegisters&) = default;
};

// `chip` is the processor type byte on Atmel, type * 256 + device-id byte on the
// other families. No value when the chip has no register set: the caller keeps
// the set it chose last.
std::optional<TwoWireRegisters> TwoWireRegistersFor(int chip);

namespace service_table_detail {

constexpr bool HasHardwareRow(uint16_t key) {
  for (const auto& row : kHardwareKeys) {
    if (row.Covers(key)) return true;
  }
  return false;
}

constexpr bool RowsAreSound() {
  for (size_t i = 0; i < std::size(kServiceTable); ++i) {
    if (!HasHardwareRow(kServiceTable[i].key)) return false;
    for (size_t j = 0; j < i; ++j) {
      if (kServiceTable[j].key == kServiceTable[i].key) return false;
    }
  }
  return true;
}
static_assert(RowsAreSound(), "service rows repeat a key or name a key without hardware row");

}  // namespace service_table_detail

}  // namespace sparvane
