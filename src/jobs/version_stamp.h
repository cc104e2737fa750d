// Firmware version stamps (from the "yymmddL[+]" mark of a file name or the file's
// date) and the texts the window shows for a stamp, a serial number and a time.
// Pure functions; VersionStampFromFile reads only the file's modification time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sparvane {

// Letter (bit 7 = stable, '+'), day, month, year - 2000; 0xFF in a byte = not set.
using VersionStamp = std::array<uint8_t, 4>;
inline constexpr VersionStamp kNoStamp = {0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr uint8_t kStableBit = 0x80;

// Info block serial number: random byte, station test level, second, minute,
// hour, day, month, year - 2000.
using SerialNumber = std::array<uint8_t, 8>;

// The part of a path behind its last '/' or '\'.
std::string_view FileNamePart(std::string_view path);

// The stamp of a firmware file: the mark at the start of `versionText` (when it
// has at least 7 characters) or of the file's name; without a valid mark, in
// normal run mode the file's modification date in UTC with letter '@', else
// (or when the file cannot be read) kNoStamp.
VersionStamp VersionStampFromFile(const std::string& fileName,
                                  std::optional<std::string_view> versionText = std::nullopt);

// "150123B+" / "150123B_", or "none" when the year is not set.
std::string StampText(const VersionStamp& stamp);
// "yymmdd-hhmmss-LLLrr", or "none" when the year is not set.
std::string SerialText(const SerialNumber& serial);
// Seconds since 1970 as local "dd.mm.yyyy-hh:mm:ss"; "none" for 0xFFFFFFFF,
// "error" when the time cannot be converted.
std::string TimeText(uint32_t seconds);

}  // namespace sparvane
