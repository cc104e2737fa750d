/*
 * Builds an upload's ProgrammingRecord and appends it to the local store. It then forwards unsent
 * records to the records server in batches, marking each batch sent only after the server took it.
 * When the local store cannot be opened or written, KeepRecord sends the single record straight to
 * the server.
 */
#include "records/keep_record.h"

#include <vector>

#include "files/settings.h"
#include "records/records_server.h"

namespace sparvane {
namespace {

// Records per server transaction: a backlog of days goes in bounded steps.
constexpr int kSendBatch = 500;

}  // namespace

RecordsConfig StationRecordsConfig(const std::optional<std::string>& serverOption, int runMode) {
  RecordsConfig config;
  // A given option wins even when it is empty, which leaves the station with local records only.
  if (serverOption) {
    config.server = *serverOption;
  } else {
    SettingsRecord settings;
    LoadSettings(settings, {}, runMode);
    config.server = settings.recordsServer;
  }
  return config;
}

ProgrammingRecord MakeUploadRecord(const UploadAttempt& a) {
  ProgrammingRecord r;
  r.id = NewRecordId();
  if (a.head) FillUnitFields(r, *a.head);
  FillFileFields(r, a.firmwarePath);
  // The stored text comes from UploadOutcomeText. endMs is taken here, so the record's end time is
  // the moment it is built.
  r.failureKind = std::string(UploadOutcomeText(a.kind));
  r.resultText = a.resultText;
  FillStationFields(r);
  r.port = a.port;
  r.startMs = a.startMs;
  r.endMs = NowMs();
  return r;
}

KeepOutcome ForwardRecords(RecordStore& store, const std::string& server) {
  KeepOutcome outcome;
  outcome.stored = true;
  if (server.empty()) return outcome;
  std::vector<ProgrammingRecord> batch;
  // With 1200 unsent records the loop sends 500, 500 and 200, then stops on the short batch; with
  // exactly 1000, a third query returns none.
  for (;;) {
    batch.clear();
    if (!store.Unsent(kSendBatch, batch)) {
      outcome.error = store.ErrorText();
      break;
    }
    if (batch.empty()) break;
    // A refused batch stays unsent in the store, and SendRecords leaves its reason in
    // outcome.error.
    if (!SendRecords(server, batch, outcome.error)) break;
    std::vector<std::string> ids;
    for (const ProgrammingRecord& r : batch) ids.push_back(r.id);
    if (!store.MarkSent(ids)) {
      outcome.error = store.ErrorText();
      break;
    }
    if (batch.size() < static_cast<size_t>(kSendBatch)) break;
  }
  // The waiting count is taken even after a failure; its own error is kept only when no earlier
  // one was.
  if (!store.CountUnsent(outcome.waiting) && outcome.error.empty())
    outcome.error = store.ErrorText();
  return outcome;
}

KeepOutcome KeepRecord(const ProgrammingRecord& given, const RecordsConfig& config) {
  ProgrammingRecord record = given;
  if (record.id.empty()) record.id = NewRecordId();
  RecordStore store;
  if (store.Open(config.database) && store.Append(record))
    return ForwardRecords(store, config.server);
  // No local database (a full disk, a folder without rights): the server, when
  // there is one, still gets the record.
  KeepOutcome failed;
  // Here stored stays false and waiting stays 0.
  failed.error = store.ErrorText();
  std::string serverError;
  if (!config.server.empty()) {
    failed.error += SendRecords(config.server, {record}, serverError)
                        ? "; the record went to the records server only"
                        : "; " + serverError + "; the record is lost";
  }
  return failed;
}

KeepOutcome RecordUploadAttempt(const UploadAttempt& attempt, const RecordsConfig& config) {
  return KeepRecord(MakeUploadRecord(attempt), config);
}

}  // namespace sparvane
