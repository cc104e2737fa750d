// What the head read learns about the connected unit: identification tables,
// info block, note, fuses, the derived states and the memory map. Written by the
// worker's head read; the window reads it once the job has ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sparvane {

enum ProcessorFamily { FAMILY_ATMEL = 0, FAMILY_DSPIC30F = 1, FAMILY_SH2 = 2, FAMILY_SAMC = 3 };

// `commandSetLevel` bits.
enum CommandSetLevel {
  COMMAND_SET_BASIC = 0,
  COMMAND_SET_ADVANCED = 1,
  COMMAND_SET_ADVANCED_REV = 2,
  COMMAND_SET_HS = 4,
  COMMAND_SET_TUNNEL = 8,
};

// Offsets of the fields of the 48-byte info block (logical layout).
enum InfoOffset {
  INFO_HW_COPY = 0,
  INFO_CALIBRATION_COMPLEMENT = 27,
  INFO_CUSTOMER_COPY = 28,
  INFO_CALIBRATION = 29,
  INFO_HEX_STAMP = 30,
  INFO_PROGRAMMED_TIME = 34,
  INFO_SERIAL_NUMBER = 38,
  INFO_RESERVED_FLAG = 46,
  INFO_BOOT_STATE = 47,
  INFO_SIZE = 48,
};
constexpr uint8_t kStableFirmware = 0xA5;
constexpr int kNoteSize = 128;
constexpr int kBootCopySize = 8192;

struct DeviceHead {
  int family = FAMILY_ATMEL;

  // Identification: the Atmel HwTable (6 bytes at the end of flash) or the
  // identification record of the GET_HW_T reply, decoded into one place.
  uint16_t flashPages = 0;  // identification record only
  uint8_t commandSetByte = 0;
  uint8_t bootLength = 0;  // in 256-byte units
  uint16_t hardwareKey = 0;
  uint8_t customerCode = 0;
  uint8_t processorType = 0;
  uint8_t deviceId = 0;       // identification record only
  uint16_t deviceIdWord = 0;  // identification record only
  std::array<uint8_t, 14> identRecord{};

  std::array<uint8_t, INFO_SIZE> info{};
  std::array<uint8_t, kNoteSize> note{};
  std::array<uint8_t, kNoteSize> noteToWrite{};
  std::array<uint8_t, 16> fuseBytes{};
  int fuseCount = 0;

  // Derived states; -1 = not read.
  int hwTableState = -1;     // 0 valid, 255 empty, 8 corrupted
  int firmwareState = -1;    // 0 correct, 255 empty, 1..254 corrupted bits
  int commandSetLevel = -1;  // CommandSetLevel bits
  int pageSize = -1;         // flash page size in bytes; -1 = unknown
  uint8_t locked = 1;
  uint8_t fuseErrors = 0;
  bool closeSequence = false;  // the unit answered the tunnel probe with other than one byte

  // Memory map.
  int flashSize = 0;
  int bootStart = 0;
  int infoAddress = 0;
  int noteAddress = 0;
  int imageSize = 0;
  int imageStart = 0;
  int protectedStart = 0;
  int protectedEnd = 0;

  std::array<uint8_t, kBootCopySize> bootCopy{};
  int bootCopyLength = 0;

  // Display texts of the identification tables.
  std::string processorName;
  std::string hardwareName;
  std::string acceptedStems;
  uint8_t hardwareCustomer = 0;

  // EEPROM and service functions.
  int serviceFlags = 0;
  int eepromKind = 0;
  int eepromSize = 0;
  int eepromLimit = 0;

  uint8_t bootState() const { return info[INFO_BOOT_STATE]; }
};

}  // namespace sparvane
