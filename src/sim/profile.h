// The simulated units on offer: what each bootloader reports about itself and
// how its memories look when it leaves the factory (or the field).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sparvane::sim {

enum class Variant {
  kCorrect,  // stable firmware, valid info block, note
  kEmpty,    // straight from production: no firmware, info block erased
  kCorrupt,  // an upload that broke off: firmware half erased, info block out of range
};

// Data-space addresses of the two-wire peripheral of an Atmel unit.
struct TwiRegisters {
  uint32_t port = 0;  // pull-ups of the SDA and SCL pins
  uint32_t twbr = 0;
  uint32_t twsr = 0;
  uint32_t twdr = 0;
  uint32_t twcr = 0;
};

struct Profile {
  std::string name{};
  std::string description{};
  int family = 0;  // 0 Atmel, 1 dsPIC30F, 2 SH-2, 3 SAM C
  uint8_t processorType = 0;
  uint8_t deviceId = 0;       // identification record only
  uint16_t deviceIdWord = 0;  // identification record only
  uint16_t hardwareKey = 0;
  uint8_t customerCode = 0;    // 0..9, or 200..225 for 'A'..'Z'
  uint8_t commandSetByte = 0;  // bit 3: the bootloader can run at the high rates
  uint8_t bootLength = 0;      // in 256-byte units
  int flashSize = 0;           // bytes
  int pageSize = 0;            // the true flash page size
  // Two-wire EEPROM: the pull-up mask the bus needs on the port register; 0 = none.
  uint8_t twiPins = 0;
  TwiRegisters twi{};
  int eepromSize = 0;            // bytes; 0 = no EEPROM
  bool blockEeprom = false;      // LD and ST in their block forms reach the EEPROM
  bool tunnel = false;           // SND_SPEC 0x21, 0x28 open a tunnel to a unit behind
  int calibration = -1;          // info byte 29 (and its complement in 27); -1 = none
  std::vector<uint8_t> fuses{};  // the RD_FUSES reply; Atmel: FL, LOCK, FE, FH
  int pageWriteUs = 0;           // erase and write of one page, when the link is paced
  int commitUs = 0;              // SND_SPEC 0xAA, when the link is paced
  Variant variant = Variant::kCorrect;
};

// Where the bootloader keeps things, derived from the profile the way the host
// derives it from what the unit reports.
struct Layout {
  int bootStart = 0;
  int infoAddress = 0;
  int infoSize = 48;  // 44 in the word layout of dsPIC30F and SH-2
  int noteAddress = 0;
  bool hasNote = true;
  int imageStart = 0;
  int imageEnd = 0;
  // The bootloader's own code: writes that would change it are refused.
  int codeStart = 0;
  int codeEnd = 0;
};

Layout LayoutOf(const Profile& p);

// Every profile: each base unit in the variants "", "-empty" and "-corrupt".
const std::vector<Profile>& Profiles();
// nullptr when there is no profile of that name.
const Profile* FindProfile(std::string_view name);

// The memories as the profile describes them.
struct Memories {
  std::vector<uint8_t> flash;
  std::vector<uint8_t> eeprom;
  std::vector<uint8_t> fuses;
};
Memories InitialMemories(const Profile& p);

// The 48-byte info block in the 44-byte word layout: four stored bytes per
// 16-bit payload, the first 8 stored bytes being the application's start vector.
std::vector<uint8_t> EncodeWordInfo(const uint8_t* info48, const uint8_t* startVector);

}  // namespace sparvane::sim
