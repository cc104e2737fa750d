#include "jobs/identify.h"

#include <cstdio>

#include "channel/device_head.h"
#include "jobs/hardware_keys.h"

namespace sparvane {
namespace {

struct ProcessorRow {
  uint8_t type;
  std::string_view name;
  int pageSize;
};

// Atmel processors by the type byte the bootloader reports.
// clang-format off
constexpr ProcessorRow kAtmelRows[] = {
  // type       name                           page size
  {.type = 2,  .name = "(Atmel) ATtiny828",   .pageSize = 64},
  {.type = 3,  .name = "(Atmel) ATMega8",     .pageSize = 64},
  {.type = 4,  .name = "(Atmel) ATMega16",    .pageSize = 128},
  {.type = 5,  .name = "(Atmel) ATMega32",    .pageSize = 128},
  {.type = 6,  .name = "(Atmel) ATMega64",    .pageSize = 256},
  {.type = 7,  .name = "(Atmel) ATMega128",   .pageSize = 256},
  {.type = 14, .name = "(Atmel) ATMega64",    .pageSize = 256},
  {.type = 15, .name = "(Atmel) ATMega128",   .pageSize = 256},
  {.type = 21, .name = "(Atmel) ATMega328",   .pageSize = 128},
  {.type = 22, .name = "(Atmel) AT90CAN64",   .pageSize = 256},
  {.type = 23, .name = "(Atmel) AT90CAN128",  .pageSize = 256},
  {.type = 25, .name = "(Atmel) ATMega328PB", .pageSize = 128},
  {.type = 30, .name = "(Atmel) AT90CAN64",   .pageSize = 256},
  {.type = 31, .name = "(Atmel) AT90CAN128",  .pageSize = 256},
  {.type = 39, .name = "(Atmel) ATMega1284",  .pageSize = 256},
  {.type = 47, .name = "(Atmel) ATMega1284",  .pageSize = 256},
};
// clang-format on

// The other families report one type byte (kFamilyTypeRows) and tell the chip
// by its device-id byte.
struct DeviceIdRow {
  uint8_t type;
  uint8_t deviceId;
  std::string_view name;
  bool showsIdWord;  // the name is followed by " (iddev:0x%04x)"
};

// clang-format off
constexpr DeviceIdRow kDeviceIdRows[] = {
  // type        device id       name                                    id word
  {.type = 114, .deviceId = 2,  .name = "(Microchip) dsPIC30F2010",     .showsIdWord = true},
  {.type = 114, .deviceId = 20, .name = "(Microchip) dsPIC30F3011",     .showsIdWord = true},
  {.type = 114, .deviceId = 36, .name = "(Microchip) dsPIC30F4011",     .showsIdWord = true},
  {.type = 130, .deviceId = 71, .name = "(Renesas SH-2) sh7047",        .showsIdWord = false},
  {.type = 160, .deviceId = 23, .name = "(ARM Cortex M0+) ATSAMC21G18", .showsIdWord = false},
};
// clang-format on

// A type byte that names a whole family: its default name and page size, and
// the default name for a unit of another family that reports it.
struct FamilyTypeRow {
  uint8_t type;
  int family;
  std::string_view name;
  int pageSize;
};

constexpr FamilyTypeRow kFamilyTypeRows[] = {
    {.type = 114, .family = FAMILY_DSPIC30F, .name = "unknown Microchip dsPIC", .pageSize = 128},
    // Spelled as the operators have always seen it on the display.
    {.type = 130, .family = FAMILY_SH2, .name = "unknown Rebesas SH-2", .pageSize = 128},
    {.type = 160, .family = FAMILY_SAMC, .name = "unknown SAMC21", .pageSize = 256},
};

std::string NameWithIdWord(std::string_view name, uint16_t deviceIdWord) {
  char word[24];
  std::snprintf(word, sizeof word, " (iddev:0x%04x)", deviceIdWord);
  return std::string(name) + word;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// "\bootloader" or "\bl128w" behind either separator, in any case. A relative
// path without folder counts as if it began with a separator.
bool NamesBootloader(std::string_view path) {
  const std::string lower = LowerAscii(path);
  for (std::string_view mark : {"bootloader", "bl128w"}) {
    for (size_t at = lower.find(mark); at != std::string::npos; at = lower.find(mark, at + 1)) {
      if (at == 0 || IsSeparator(lower[at - 1])) return true;
    }
  }
  return false;
}

bool StartsToken(std::string_view name, size_t at) {
  if (at == 0) return true;
  const char c = name[at - 1];
  return c == '_' || c == '-' || c == '+';
}

bool EndsToken(std::string_view name, size_t end) {
  if (end >= name.size()) return false;
  const char c = name[end];
  return c == '_' || c == '-' || c == '.';
}

// Whether any stem of the list stands in the name as a whole token. Every stem
// and every occurrence counts, so that "Zentor2C" does not hide "Zentor2CAL".
bool HasStemToken(std::string_view name, std::string_view stems) {
  while (!stems.empty()) {
    const size_t semi = stems.find(';');
    const std::string_view stem = stems.substr(0, semi);
    stems = semi == std::string_view::npos ? std::string_view{} : stems.substr(semi + 1);
    if (stem.empty()) continue;
    for (size_t at = name.find(stem); at != std::string_view::npos; at = name.find(stem, at + 1)) {
      if (StartsToken(name, at) && EndsToken(name, at + stem.size())) return true;
    }
  }
  return false;
}

}  // namespace

ProcessorIdentity IdentifyProcessor(uint8_t typeByte, int family, uint8_t deviceIdByte,
                                    uint16_t deviceIdWord) {
  ProcessorIdentity id{.processorName = "unknown processor", .pageSize = -1};
  if (typeByte < 96) {
    id.processorName = "unknown Atmel";
    for (const auto& row : kAtmelRows) {
      if (row.type == typeByte) id = {std::string(row.name), row.pageSize};
    }
    return id;
  }
  for (const auto& row : kFamilyTypeRows) {
    if (row.type != typeByte) continue;
    id.processorName = row.name;
    if (family != row.family) return id;
    id.pageSize = row.pageSize;
    for (const auto& dev : kDeviceIdRows) {
      if (dev.type == typeByte && dev.deviceId == deviceIdByte) {
        id.processorName =
            dev.showsIdWord ? NameWithIdWord(dev.name, deviceIdWord) : std::string(dev.name);
      }
    }
    return id;
  }
  if (typeByte < 128) {
    id.processorName = "unknown Microchip";
  } else if (typeByte < 160) {
    id.processorName = "unknown Renesas";
  } else if (typeByte < 176) {
    id.processorName = "unknown SAMC";
  }
  return id;
}

HardwareIdentity IdentifyHardware(uint16_t key, uint8_t customer,
                                  const std::optional<VersionStamp>& deviceStamp,
                                  const std::optional<std::string>& fileName) {
  HardwareIdentity id;
  id.hardwareCustomer = customer;
  id.hardwareName = (key & kDeviceKeyBit) ? "unknown device" : "unknown ignition";
  if (const HardwareKeyRow* row = FindHardwareKey(key)) {
    id.hardwareName = row->name;
    id.acceptedStems = row->stems;
  }
  if (id.acceptedStems.empty()) id.acceptedStems = id.hardwareName;
  if (!fileName) return id;

  if (deviceStamp && *deviceStamp != kNoStamp &&
      CompareStamps(*deviceStamp, VersionStampFromFile(*fileName)) > 0) {
    id.matchFlags |= MATCH_OLDER_THAN_DEVICE;
  }
  if (NamesBootloader(*fileName)) {
    id.matchFlags |= MATCH_BOOTLOADER_FILE;
  } else {
    id.matchFlags |= MatchFileToHardware(FileNamePart(*fileName), id.acceptedStems, customer);
  }
  return id;
}

int MatchFileToHardware(std::string_view fileName, std::optional<std::string_view> stems,
                        uint8_t customer) {
  if (!stems) return 0;
  const int code = CustomerCodeFromFileName(fileName);
  if (NamesBootloader(fileName)) return MATCH_BOOTLOADER_FILE;
  // Only the name counts: a folder named after a model must not make every
  // file in it fit.
  const std::string name = LowerAscii(FileNamePart(fileName));
  if (!HasStemToken(name, LowerAscii(*stems))) return MATCH_WRONG_HARDWARE;
  return code == -1 || code == customer ? 0 : MATCH_WRONG_CUSTOMER;
}

int CustomerCodeFromFileName(std::string_view fileName) {
  // Only the name counts: a dot in a folder name is no extension.
  const std::string_view name = FileNamePart(fileName);
  const size_t dot = name.rfind('.');
  const size_t end = dot == std::string_view::npos ? name.size() : dot;
  if (end < 2 || name[end - 2] != '_') return -1;
  const char c = name[end - 1];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return 200 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 200 + (c - 'a');
  return -1;
}

int CompareStamps(const VersionStamp& a, const VersionStamp& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0xFF && b[i] != 0xFF) return -1;
    if (a[i] != 0xFF && b[i] == 0xFF) return 1;
  }
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

char CustomerChar(uint8_t code) {
  if (code <= 9) return static_cast<char>('0' + code);
  if (code >= 200) return static_cast<char>((code + 121) & 0xFF);
  return '?';
}

}  // namespace sparvane
