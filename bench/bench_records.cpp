// What a programming record costs an upload: keeping one in the station's
// database (opened for each record, as an upload does), with a records server
// that refuses connections, and the SHA-256 of a firmware file; and a listing.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/file_digest.h"
#include "records/keep_record.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Every field is fixed except a fresh id and the current time; `n` only spreads the port over COM0
// to COM7.
sparvane::ProgrammingRecord Record(int n) {
  sparvane::ProgrammingRecord r;
  r.id = sparvane::NewRecordId();
  r.serial = "42011e0f0a010c19";
  r.processor = "ATmega64";
  r.fileName = "251201A+_Zentor4.hex";
  r.versionStamp = "251201A+";
  // 64 characters, the length of a SHA-256 written in hex.
  r.sha256 = std::string(64, 'a');
  r.failureKind = "ok";
  r.resultText = "HEX succesfully uploaded";
  r.station = "station";
  r.port = "COM" + std::to_string(n % 8);
  r.user = "operator";
  r.startMs = sparvane::NowMs();
  r.endMs = r.startMs;
  r.toolVersion = "bench";
  return r;
}

}  // namespace

int main() {
  // mkdtemp rewrites the XXXXXX in the string's own buffer.
  std::string dir = (std::filesystem::temp_directory_path() / "sparvane-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  constexpr int kRecords = 200;

  sparvane::RecordsConfig local;
  local.database = dir + "/records.db";
  auto t0 = Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    // A record that is not stored ends the benchmark with status 1.
    if (!sparvane::KeepRecord(Record(i), local).stored) return 1;
  }
  // The average cost per record: the total time divided by 200.
  const double keepMs = Ms(t0, Clock::now()) / kRecords;

  sparvane::RecordsConfig refused = local;
  // Port 1 on the loopback address. The loop still requires `stored` for every record, and it runs
  // only 20 times.
  refused.server = "postgresql://127.0.0.1:1/records";
  constexpr int kRefused = 20;
  t0 = Clock::now();
  for (int i = 0; i < kRefused; ++i) {
    if (!sparvane::KeepRecord(Record(i), refused).stored) return 1;
  }
  const double refusedMs = Ms(t0, Clock::now()) / kRefused;

  sparvane::RecordStore store;
  if (!store.Open(local.database)) return 1;
  std::vector<sparvane::StoredRecord> all;
  t0 = Clock::now();
  // An empty filter; the printed count is whatever the store returns.
  if (!store.List({}, all)) return 1;
  const double listMs = Ms(t0, Clock::now());

  constexpr size_t kFileBytes = 1 << 20;
  const std::string file = dir + "/firmware.hex";
  // The stream is a temporary, so it is closed and flushed before the hash reads the file.
  std::ofstream(file, std::ios::binary) << std::string(kFileBytes, ':');
  t0 = Clock::now();
  if (!sparvane::FileSha256(file)) return 1;
  const double hashMs = Ms(t0, Clock::now());

  std::printf("keep a record, local database only:     %.2f ms a record (%d records)\n", keepMs,
              kRecords);
  std::printf("keep a record, server refusing:         %.2f ms a record\n", refusedMs);
  std::printf("list %zu records:                        %.2f ms\n", all.size(), listMs);
  // MB/s is bytes / 1000 / ms: 1048576 bytes in 4 ms gives about 262.
  std::printf("SHA-256 of a 1 MiB file:                %.2f ms (%.0f MB/s)\n", hashMs,
              kFileBytes / 1e3 / hashMs);
  // This removes the database along with the firmware file.
  std::filesystem::remove_all(dir);
  return 0;
}
