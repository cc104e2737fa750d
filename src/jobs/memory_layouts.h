// Where the families other than Atmel keep their bootloader, info block and
// note, and which part of the flash an upload may write. An Atmel unit's map
// follows from its HwTable instead (see the head read). Pure data.
#pragma once

#include <iterator>

#include "channel/device_head.h"

namespace sparvane {

// Addresses that follow the bootloader at the top of the flash.
inline constexpr int kAtTop = -1;      // bootStart: the boot length below the flash's end
inline constexpr int kUnderBoot = -2;  // infoAddress: the info block ends at bootStart
inline constexpr int kUnderInfo = -3;  // noteAddress: 256 bytes below the info block
inline constexpr int kToNote = -4;     // imageSize: the image ends at the note
inline constexpr int kAtBoot = -5;     // protectedStart: the bootloader's start
inline constexpr int kToEnd = -6;      // imageSize, protectedEnd: the flash's end

struct FamilyLayout {
  int family;
  int bootStart;
  int infoAddress;
  int noteAddress;
  int imageStart;
  int imageSize;
  int protectedStart;
  int protectedEnd;
  bool wordInfo;  // the info block in the 44-byte word layout
  bool hasNote;   // the note is read; without one it reads as zeros
};

// clang-format off
inline constexpr FamilyLayout kFamilyLayouts[] = {
  // family         boot     info        note        image   size     protected        words  note
  {FAMILY_DSPIC30F, kAtTop,  kUnderBoot, kUnderInfo, 0,      kToNote, kAtBoot, kToEnd, true, false},
  {FAMILY_SH2,      0x3D000, 0xFD4,      0xF54,      0,      kToEnd,  0x3D000, kToEnd, true, true},
  {FAMILY_SAMC,     0,       0x8000,     0x8030,     0xC000, kToEnd,  0,       0x8000, false, true},
};
// clang-format on

// The row of a family. An identification record whose type byte names no
// family of its own is laid out as the last row, the SAM C.
constexpr const FamilyLayout& FamilyLayoutOf(int family) {
  for (const auto& row : kFamilyLayouts) {
    if (row.family == family) return row;
  }
  return kFamilyLayouts[std::size(kFamilyLayouts) - 1];
}

}  // namespace sparvane
