/*
 * Fills a ProgrammingRecord's fields from the device head, the firmware file and the station, and
 * supplies the record's id and current time.
 */
#include "records/programming_record.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "jobs/version_stamp.h"
#include "records/file_digest.h"
#include "records/serial_text.h"

namespace sparvane {

std::string NewRecordId() {
  uint8_t b[16] = {};
  size_t got = 0;
  // Loops until all 16 bytes are filled; a call that returns 0 or fails is simply repeated.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Keeps the low nibble of byte 6 and sets 4 above it, then sets the top two bits of byte 8 to
  // binary 10, as a random UUID requires.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[40];
  // 32 hex digits and four dashes make 36 characters, which fit the 40-byte buffer with its NUL.
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void FillUnitFields(ProgrammingRecord& r, const DeviceHead& head) {
  SerialNumber serial;
  // Copies the eight serial bytes from the info block at INFO_SERIAL_NUMBER, keeping block order.
  std::copy_n(head.info.begin() + INFO_SERIAL_NUMBER, serial.size(), serial.begin());
  r.serial = SerialHex(serial);
  r.hardwareKey = head.hardwareKey;
  r.processor = head.processorName;
  r.customerCode = head.customerCode;
}

void FillFileFields(ProgrammingRecord& r, const std::string& firmwarePath) {
  r.fileName = std::string(FileNamePart(firmwarePath));
  r.versionStamp = StampText(VersionStampFromFile(firmwarePath));
  r.sha256 = FileSha256(firmwarePath).value_or("");
}

void FillStationFields(ProgrammingRecord& r) {
  char host[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even when the name is cut
  // short.
  r.station = gethostname(host, sizeof host - 1) == 0 ? host : "";
  const uid_t uid = geteuid();
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // When the effective user has no passwd entry, the user field holds the numeric uid as text.
  r.user = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found ? found->pw_name
                                                                              : std::to_string(uid);
  r.toolVersion = SPARVANE_VERSION;
}

}  // namespace sparvane
