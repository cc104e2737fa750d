// Names a unit from its identification bytes and judges whether a firmware file
// fits it (hardware stems, customer letter, version stamp, bootloader images).
// Pure functions: the channel copies the results into its identification members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/version_stamp.h"

namespace sparvane {

// Verdict bits of IdentifyHardware and MatchFileToHardware; 0 = the file fits.
enum MatchFlags : int {
  MATCH_OLDER_THAN_DEVICE = 1,  // the unit's firmware is newer than the file
  MATCH_WRONG_CUSTOMER = 2,     // the file's customer letter is not the unit's
  MATCH_WRONG_HARDWARE = 4,     // no accepted stem is a token of the file name
  MATCH_BOOTLOADER_FILE = 8,    // the path names a bootloader image
};

struct ProcessorIdentity {
  std::string processorName;
  int pageSize = -1;  // flash page in bytes; -1 = unknown, measure it on the unit
};

// From the head's processor type byte, family (ProcessorFamily) and device-id
// byte and word.
ProcessorIdentity IdentifyProcessor(uint8_t typeByte, int family, uint8_t deviceIdByte,
                                    uint16_t deviceIdWord);

struct HardwareIdentity {
  std::string hardwareName;   // at most 99 characters
  std::string acceptedStems;  // ';'-separated, at most 99 characters
  uint8_t hardwareCustomer = 0;
  int matchFlags = 0;  // 0 when no file was given
};

// Names the hardware key and, when a firmware path is given, judges the file
// against the unit's stems, its customer code and (when given and set) the
// stamp of its firmware.
HardwareIdentity IdentifyHardware(uint16_t key, uint8_t customer,
                                  const std::optional<VersionStamp>& deviceStamp,
                                  const std::optional<std::string>& fileName);

// 0, MATCH_WRONG_CUSTOMER, MATCH_WRONG_HARDWARE or MATCH_BOOTLOADER_FILE for a
// file name (or path) against a ';'-separated stem list; no list: 0.
int MatchFileToHardware(std::string_view fileName, std::optional<std::string_view> stems,
                        uint8_t customer);

// The customer code of "..._c.ext" (0..9 for digits, 200..225 for letters), or -1.
int CustomerCodeFromFileName(std::string_view fileName);

// -1, 0 or 1 as a is older than, equal to or newer than b; an unset byte ranks
// below every set one.
int CompareStamps(const VersionStamp& a, const VersionStamp& b);

// '0'..'9' and 'A'..'Z' for the customer codes; '?' for a code no file name can carry
// below 200.
char CustomerChar(uint8_t code);

}  // namespace sparvane
