// The 44-byte word layout in which dsPIC30F and SH-2 units keep the info block:
// four stored bytes per 16-bit payload, the third 0xFF and the fourth 0x00.
#pragma once

#include <array>
#include <cstdint>

#include "channel/device_head.h"

namespace sparvane {

constexpr int kWordInfoSize = 44;

// Logical bytes 0..29 become 0xFF.
void DecodeWordInfo(const uint8_t* stored, std::array<uint8_t, INFO_SIZE>& info);
// `startVector`: the first 8 bytes of the firmware image, which the bootloader
// keeps here in place of its own.
std::array<uint8_t, kWordInfoSize> EncodeWordInfo(const std::array<uint8_t, INFO_SIZE>& info,
                                                  const uint8_t* startVector);

}  // namespace sparvane
