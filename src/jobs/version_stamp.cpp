/*
 * Derives a firmware file's four-byte version stamp and formats stamps, serial numbers and times
 * as text. VersionStampFromFile first takes the file's modification date as a fallback, and only
 * when Startup().runMode is 0. A valid "yymmddL[+]" mark, read field by field by ReadField and
 * StampFromMark, then replaces that fallback. Each text function prints "none" when its "not set"
 * byte or value is 0xFF.
 */
#include "jobs/version_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "files/startup_state.h"

namespace sparvane {
namespace {

constexpr size_t kMarkLength = 7;  // yymmddL

// A two-character field of the mark, read with "%i". A leading '0' is skipped
// so that "08" and "09" are not taken for octal.
std::optional<int> ReadField(std::string_view text, size_t pos) {
  // Reads at most two characters and stops early at the text's end or at a NUL; field[2] stays 0,
  // so the buffer is always terminated.
  char field[3] = {};
  for (size_t i = 0; i < 2 && pos + i < text.size() && text[pos + i] != '\0'; ++i) {
    field[i] = text[pos + i];
  }
  // "08" becomes "8" and "00" becomes "0"; a lone "0" becomes an empty string, which sscanf
  // rejects, so it reads as no value.
  const char* p = field[0] == '0' ? field + 1 : field;
  int value = 0;
  if (std::sscanf(p, "%i", &value) != 1) return std::nullopt;
  return value;
}

std::optional<VersionStamp> StampFromMark(std::string_view text) {
  const auto year = ReadField(text, 0);
  // Years 6 to 99 pass. A month of 0 or 13 and a day of 0 or 32 return nullopt, but the day is not
  // checked against its month.
  if (!year || *year < 6) return std::nullopt;
  const auto month = ReadField(text, 2);
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  const auto day = ReadField(text, 4);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  // Checked only after the fields, because ReadField already stops at the text's end.
  if (text.size() < kMarkLength) return std::nullopt;
  // Bit 7 is the stable mark, so only ASCII letters can stand here: a UTF-8
  // byte would read as a stable version.
  const auto letter = static_cast<unsigned char>(text[6]);
  if (letter < 'A' || letter >= 0x80) return std::nullopt;
  // "150123B+" gives {'B' | 0x80, 23, 1, 15}; "150123B" and "150123B_" both leave bit 7 clear.
  const bool stable = text.size() > kMarkLength && text[kMarkLength] == '+';
  return VersionStamp{static_cast<uint8_t>(stable ? letter | kStableBit : letter),
                      static_cast<uint8_t>(*day), static_cast<uint8_t>(*month),
                      static_cast<uint8_t>(*year)};
}

// The file's modification date in UTC with letter '@'. O_NONBLOCK keeps a FIFO
// from blocking the open.
VersionStamp FileDateStamp(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kNoStamp;
  struct stat st {};
  const int rc = fstat(fd, &st);
  close(fd);
  if (rc != 0 || !S_ISREG(st.st_mode)) return kNoStamp;
  std::tm t{};
  if (gmtime_r(&st.st_mtime, &t) == nullptr) return kNoStamp;
  // Adding 48 and masking to a byte gives the year minus 2000 modulo 256: 2015 gives 2063 & 0xFF =
  // 15.
  return {'@', static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_mon + 1),
          static_cast<uint8_t>((t.tm_year + 1900 + 48) & 0xFF)};
}

}  // namespace

std::string_view FileNamePart(std::string_view path) {
  // A path that ends in a separator yields an empty name.
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

VersionStamp VersionStampFromFile(const std::string& fileName,
                                  std::optional<std::string_view> versionText) {
  VersionStamp result = kNoStamp;
  // In any other run mode the result stays kNoStamp unless a mark is found.
  if (Startup().runMode == 0) result = FileDateStamp(fileName);
  const std::string_view source =
      versionText && versionText->size() >= kMarkLength ? *versionText : FileNamePart(fileName);
  if (const auto marked = StampFromMark(source)) result = *marked;
  return result;
}

std::string StampText(const VersionStamp& stamp) {
  // Only the year byte decides "none"; {0xC2, 23, 1, 15} prints "150123B+".
  if (stamp[3] == 0xFF) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%02i%02i%02i%c%c", stamp[3], stamp[2], stamp[1],
                stamp[0] & 0x7F, (stamp[0] & kStableBit) ? '+' : '_');
  return text;
}

std::string SerialText(const SerialNumber& n) {
  if (n[7] == 0xFF) return "none";
  char text[48];
  // The bytes print from n[7] down to n[2] as decimal pairs, then n[1] as three decimal digits and
  // n[0] as two hex digits.
  std::snprintf(text, sizeof text, "%02i%02i%02i-%02i%02i%02i-%03i%02x", n[7], n[6], n[5], n[4],
                n[3], n[2], n[1], n[0]);
  return text;
}

std::string TimeText(uint32_t seconds) {
  if (seconds == 0xFFFFFFFFu) return "none";
  const std::time_t t = seconds;
  std::tm lt{};
  // localtime_r uses the process's time zone, so the same seconds print differently on stations
  // set to other zones.
  if (localtime_r(&t, &lt) == nullptr) return "error";
  char text[64];
  std::snprintf(text, sizeof text, "%02i.%02i.%02i-%02i:%02i:%02i", lt.tm_mday, lt.tm_mon + 1,
                lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
  return text;
}

}  // namespace sparvane
