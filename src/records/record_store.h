// The local store of programming records: an SQLite database, by default
// records.db in $XDG_DATA_HOME/sparvane (~/.local/share/sparvane). WAL mode and a
// busy wait, so that several processes of one station (several ports, the
// window and the command line) append at once; one transaction per record.
// One object per thread. Failures return false with the reason in ErrorText().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/programming_record.h"

struct sqlite3;

namespace sparvane {

// The folder of the default database, without a trailing '/'. Not created.
std::string RecordsDir();
// RecordsDir() + "/records.db".
std::string RecordsDbPath();

struct RecordFilter {
  std::optional<std::string> serial;  // 16 lower-case hex digits
  std::optional<int64_t> sinceMs;     // start time at or after
};

struct StoredRecord {
  ProgrammingRecord record;
  bool sent = false;  // the records server has it
};

class RecordStore {
 public:
  RecordStore() = default;
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Opens the database, creating its folder, the file and the tables as needed.
  bool Open(const std::string& path);
  // Writes one record (not yet sent) in one transaction.
  bool Append(const ProgrammingRecord& record);
  // The records that pass the filter, oldest first.
  bool List(const RecordFilter& filter, std::vector<StoredRecord>& out);
  // At most `limit` records not yet sent, oldest first.
  bool Unsent(int limit, std::vector<ProgrammingRecord>& out);
  // Marks the records of these ids as sent, in one transaction.
  bool MarkSent(const std::vector<std::string>& ids);
  bool CountUnsent(int64_t& count);

  const std::string& ErrorText() const { return error_; }

 private:
  bool Fail(const std::string& what);
  bool Exec(const char* sql);
  bool SetWal();
  bool CreateSchema();

  sqlite3* db_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace sparvane
