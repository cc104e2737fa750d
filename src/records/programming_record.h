// One upload attempt as the plant's trace keeps it: which unit, which firmware,
// the outcome, where, by whom and when. Filled from the device head, the
// firmware file and the station; kept by KeepRecord (keep_record.h).
#pragma once

#include <cstdint>
#include <string>

#include "channel/device_head.h"
#include "records/upload_outcome.h"

namespace sparvane {

struct ProgrammingRecord {
  std::string id;  // a random UUID: the same record on every store

  // The unit; empty or 0 when the head was never read.
  std::string serial;  // the info block's serial number, 16 hex digits in block order
  int hardwareKey = 0;
  std::string processor;
  int customerCode = 0;  // the raw byte (0..9, 200..225 for 'A'..'Z')

  // The firmware file.
  std::string fileName;      // without its folder
  std::string versionStamp;  // "150123B+", "none"
  std::string sha256;        // 64 lower-case hex digits; empty when the file cannot be read

  std::string failureKind;  // UploadOutcomeText
  std::string resultText;   // the system's own message for the outcome

  std::string station;  // host name
  std::string port;     // as the operator named it: "COM3", "/dev/ttyUSB0", "sim:..."
  std::string user;
  int64_t startMs = 0;  // Unix time in milliseconds
  int64_t endMs = 0;
  std::string toolVersion;
};

// A new random (version 4) UUID in its usual text form.
std::string NewRecordId();
// Unix time now, in milliseconds.
int64_t NowMs();

// The unit's fields from a head that has been read.
void FillUnitFields(ProgrammingRecord& r, const DeviceHead& head);
// The file's name, its version stamp (as the upload checks derive it) and the
// SHA-256 of its bytes.
void FillFileFields(ProgrammingRecord& r, const std::string& firmwarePath);
// Host name, user and the tool's version.
void FillStationFields(ProgrammingRecord& r);

}  // namespace sparvane
