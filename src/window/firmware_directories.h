// Where automatic mode looks for a unit's firmware: one directory per product
// line under the site's firmware root (FirmwareRoot of the settings), by
// hardware key and, for one key whose customers get builds of their own, by
// customer code. Several keys may share a directory.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "jobs/hardware_keys.h"

namespace sparvane {

inline constexpr int kAnyCustomer = -1;

struct FirmwareDirectoryRow {
  uint16_t key;
  int customer = kAnyCustomer;  // a customer code the unit must carry too
  std::string_view directory;   // relative to the firmware root, ending in '/'
  std::string_view extension = "hex";
};

// clang-format off
inline constexpr FirmwareDirectoryRow kFirmwareDirectories[] = {
  // key           customer        directory                    extension
  {.key = 0x1001,                  .directory = "kestrel/"},
  {.key = 0x1002,                  .directory = "kestrel/"},
  {.key = 0x1004,                  .directory = "kestrel/"},
  {.key = 0x1008,                  .directory = "kestrel/"},
  {.key = 0x1010,                  .directory = "zentor1/"},
  {.key = 0x1012,                  .directory = "zentor1/"},
  {.key = 0x1020,                  .directory = "zentor2/"},
  {.key = 0x1021,                  .directory = "zentor2/marine/"},
  {.key = 0x1030,                  .directory = "zentor3/"},
  {.key = 0x1031,                  .directory = "zentor3/"},
  {.key = 0x1042,                  .directory = "zentor4/"},
  {.key = 0x1044,                  .directory = "zentor4/can/"},
  {.key = 0x1060,                  .directory = "zentor6/"},
  {.key = 0x1070,                  .directory = "pyron1/"},
  // Calibrated Zentor2: every customer of this key has a directory of its own.
  {.key = 0x1088, .customer = 0,   .directory = "zentor2/cal/"},
  {.key = 0x1088, .customer = 2,   .directory = "zentor2/cal_2/"},
  {.key = 0x1088, .customer = 3,   .directory = "zentor2/cal_3/"},
  {.key = 0x1090,                  .directory = "strato/"},
  {.key = 0x1091,                  .directory = "strato/"},
  {.key = 0x2001,                  .directory = "pyron2/"},
  {.key = 0x2010,                  .directory = "pyron4/"},
  // SH-2 units take Motorola S-records.
  {.key = 0x3001,                  .directory = "strato16/",   .extension = "mot"},
  {.key = 0x3010,                  .directory = "strato20/",   .extension = "mot"},
  {.key = 0x3011,                  .directory = "strato20/",   .extension = "mot"},
  {.key = 0x4020,                  .directory = "zentor8/"},
};
// clang-format on

enum class DirectoryLookup {
  kFound,
  kNotInTable,     // no row names the key
  kOtherCustomer,  // the key has rows, none for this customer
};

struct DirectoryMatch {
  DirectoryLookup lookup = DirectoryLookup::kNotInTable;
  const FirmwareDirectoryRow* row = nullptr;
};

constexpr DirectoryMatch FindFirmwareDirectory(uint16_t key, uint8_t customer) {
  DirectoryMatch match;
  for (const auto& row : kFirmwareDirectories) {
    if (row.key != key) continue;
    if (row.customer == kAnyCustomer || row.customer == customer)
      return {DirectoryLookup::kFound, &row};
    match.lookup = DirectoryLookup::kOtherCustomer;
  }
  return match;
}

namespace firmware_directories_detail {

constexpr bool RowsAreSound() {
  for (size_t i = 0; i < std::size(kFirmwareDirectories); ++i) {
    const auto& r = kFirmwareDirectories[i];
    // A key automatic mode knows is a known ignition unit.
    // Rows compared by value: the address sanitizer makes a global's address no constant.
    bool known = false;
    for (const auto& row : kHardwareKeys) known = known || row.key == r.key;
    if (!known || r.key & kDeviceKeyBit) return false;
    if (r.directory.empty() || r.directory.back() != '/' || r.directory.front() == '/')
      return false;
    if (r.extension != "hex" && r.extension != "mot") return false;
    for (size_t j = 0; j < i; ++j) {
      const auto& o = kFirmwareDirectories[j];
      // A key's rows are either one for every customer or one per customer.
      if (o.key == r.key &&
          (o.customer == kAnyCustomer || r.customer == kAnyCustomer || o.customer == r.customer))
        return false;
    }
  }
  return true;
}
static_assert(RowsAreSound(), "firmware directory rows overlap or name an unknown key");

}  // namespace firmware_directories_detail

}  // namespace sparvane
