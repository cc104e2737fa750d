// Where every upload attempt ends up: the station's local records database
// first, then the plant's records server when one is configured. Records the
// server did not take wait in the local database (marked unsent) and go with
// the next record or the next listing, so none is lost while the server is down.
// Blocks for at most the server's connect time-out; call it where a short wait
// does no harm (after the upload, off the worker thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "channel/device_head.h"
#include "records/programming_record.h"
#include "records/record_store.h"
#include "records/upload_outcome.h"

namespace sparvane {

struct RecordsConfig {
  std::string database = RecordsDbPath();
  std::string server;  // PostgreSQL connection string; empty = local records only
};

// The station's configuration: `serverOption` (--records) when given, else the
// RecordsServer of the settings file of `runMode`.
RecordsConfig StationRecordsConfig(const std::optional<std::string>& serverOption, int runMode);

// One upload attempt as the front end saw it.
struct UploadAttempt {
  const DeviceHead* head = nullptr;  // as read after the upload when it was; nullptr when never
  std::string firmwarePath;
  std::string port;
  int64_t startMs = 0;  // NowMs() when the attempt began
  UploadOutcome kind = UploadOutcome::kOk;
  std::string resultText;  // the system's message for the outcome
};

// The complete record of an attempt; the end time is now.
ProgrammingRecord MakeUploadRecord(const UploadAttempt& attempt);

struct KeepOutcome {
  bool stored = false;  // in the local database
  int64_t waiting = 0;  // records not yet on the records server; 0 without one
  std::string error;    // why it was not stored, or not sent; empty when all went well
};

// Stores the record (with a new id when it has none), then sends what waits for
// the server. Without a local database the record goes to the server alone.
KeepOutcome KeepRecord(const ProgrammingRecord& record, const RecordsConfig& config);
// The record of `attempt`, kept: the one call of every front end after an upload
// attempt, whether it uploaded, failed, was refused or declined.
KeepOutcome RecordUploadAttempt(const UploadAttempt& attempt, const RecordsConfig& config);
// Sends what waits in `store` to `server` (nothing without one).
KeepOutcome ForwardRecords(RecordStore& store, const std::string& server);

}  // namespace sparvane
