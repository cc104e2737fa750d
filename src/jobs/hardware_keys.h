// The hardware keys of our product models: what a unit's key is called and which
// firmware file-name stems it accepts. Keys below 0x8000 are ignition units and
// demonstration boards, keys from 0x8000 up other devices (testers).
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace sparvane {

struct HardwareKeyRow {
  uint16_t key;
  // Last key when the row covers a run of neighbouring keys (board revisions
  // that run the same firmware); 0 = the row covers `key` only.
  uint16_t keyTo = 0;
  std::string_view name;
  // ';'-separated, a trailing ';' allowed; empty = the name is the only stem.
  std::string_view stems = {};

  constexpr bool Covers(uint16_t k) const { return k == key || (key < k && k <= keyTo); }
};

inline constexpr uint16_t kDeviceKeyBit = 0x8000;

// clang-format off
inline constexpr HardwareKeyRow kHardwareKeys[] = {
  // key           keyTo            display name                  accepted stems
  // ATmega8 and ATmega328PB: Kestrel small-engine ignitions
  {.key = 0x1001,                  .name = "Kestrel1"},
  {.key = 0x1002,                  .name = "Kestrel1 R",         .stems = "Kestrel1R;Kestrel1"},
  {.key = 0x1004, .keyTo = 0x1005, .name = "Kestrel2"},
  {.key = 0x1008,                  .name = "Kestrel3",           .stems = "Kestrel3;Kestrel3_pb"},
  // ATmega16/32/64/128, AT90CAN, ATmega328: Zentor motorcycle and car ignitions,
  // Pyron1 gas-engine ignitions
  {.key = 0x1010,                  .name = "Zentor1"},
  {.key = 0x1012,                  .name = "Zentor1 Race",       .stems = "Zentor1R;Zentor1"},
  {.key = 0x1020,                  .name = "Zentor2"},
  {.key = 0x1021,                  .name = "Zentor2 Marine",     .stems = "Zentor2M"},
  {.key = 0x1030,                  .name = "Zentor3"},
  {.key = 0x1031,                  .name = "Zentor3 Twin",       .stems = "Zentor3T;Zentor3"},
  {.key = 0x1040,                  .name = "Zentor4 Proto",      .stems = "Zentor4P;Zentor4"},
  {.key = 0x1042,                  .name = "Zentor4",            .stems = "Zentor4;Zentor4_sim"},
  {.key = 0x1044, .keyTo = 0x1045, .name = "Zentor4 CAN",        .stems = "Zentor4CAN;Zentor4C"},
  {.key = 0x1050,                  .name = "Zentor5"},
  {.key = 0x1060,                  .name = "Zentor6",            .stems = "Zentor6;Zentor6_sim;"},
  {.key = 0x1062,                  .name = "Zentor6 Gas",        .stems = "Zentor6G"},
  {.key = 0x1070,                  .name = "Pyron1"},
  {.key = 0x1071,                  .name = "Pyron1 EX",          .stems = "Pyron1EX"},
  {.key = 0x1080,                  .name = "Zentor2 LC",         .stems = "Zentor2LC"},
  {.key = 0x1088,                  .name = "Zentor2 CAL",        .stems = "Zentor2C;Zentor2CAL;"},
  // ATmega1284: Strato multi-cylinder ignitions
  {.key = 0x1090,                  .name = "Strato8"},
  {.key = 0x1091,                  .name = "Strato12"},
  {.key = 0x1094,                  .name = "Strato12 DF",        .stems = "Strato12DF;Strato12"},
  // dsPIC30F: Pyron gas-engine ignitions
  {.key = 0x2001,                  .name = "Pyron2"},
  {.key = 0x2002,                  .name = "Pyron2 HV",          .stems = "Pyron2HV;Pyron2"},
  {.key = 0x2008,                  .name = "Pyron3"},
  {.key = 0x2010,                  .name = "Pyron4",             .stems = "Pyron4;Pyron4_sim"},
  {.key = 0x2011,                  .name = "Pyron4 EX",          .stems = "Pyron4EX"},
  {.key = 0x2020,                  .name = "Pyron6"},
  // SH-2 (sh7047): large Strato ignitions
  {.key = 0x3001,                  .name = "Strato16",           .stems = "Strato16;Strato16_sim"},
  {.key = 0x3002,                  .name = "Strato16 LNG",       .stems = "Strato16L"},
  {.key = 0x3010,                  .name = "Strato20"},
  {.key = 0x3011,                  .name = "Strato20 DF",        .stems = "Strato20DF;Strato20"},
  // SAM C21
  {.key = 0x4001,                  .name = "Zentor7"},
  {.key = 0x4020,                  .name = "Zentor8",            .stems = "Zentor8;Zentor8_sim"},
  {.key = 0x4021,                  .name = "Zentor8 CAN",        .stems = "Zentor8CAN"},
  {.key = 0x4030,                  .name = "Pyron8"},
  {.key = 0x4031,                  .name = "Pyron8 EX",          .stems = "Pyron8EX"},
  // Demonstration boards
  {.key = 0x7F01,                  .name = "Demo board M128",    .stems = "demo_m128;"},
  {.key = 0x7F02,                  .name = "Demo board M328",    .stems = "demo_m328"},
  {.key = 0x7F10,                  .name = "Demo board dsPIC",   .stems = "demo_dspic"},
  {.key = 0x7F20,                  .name = "Demo board SH-2",    .stems = "demo_sh2"},
  {.key = 0x7F30,                  .name = "Demo board SAMC21",  .stems = "demo_samc21"},
  // Other devices
  {.key = 0x8001,                  .name = "Ignition tester T3", .stems = "Tester3;TesterT3"},
};
// clang-format on

// nullptr when no row covers the key.
constexpr const HardwareKeyRow* FindHardwareKey(uint16_t key) {
  for (const auto& row : kHardwareKeys) {
    if (row.Covers(key)) return &row;
  }
  return nullptr;
}

namespace hardware_keys_detail {

constexpr bool RowsAreSound() {
  for (size_t i = 0; i < std::size(kHardwareKeys); ++i) {
    const auto& r = kHardwareKeys[i];
    // Names and stems land in 100-character buffers of the channel.
    if (r.name.empty() || r.name.size() > 99 || r.stems.size() > 99) return false;
    if (r.keyTo != 0 && (r.keyTo <= r.key || (r.keyTo ^ r.key) & kDeviceKeyBit)) return false;
    for (size_t j = 0; j < i; ++j) {
      const auto& o = kHardwareKeys[j];
      if (o.Covers(r.key) || r.Covers(o.key)) return false;
    }
  }
  return true;
}
static_assert(RowsAreSound(), "hardware key rows overlap or hold an over-long text");

}  // namespace hardware_keys_detail

}  // namespace sparvane
