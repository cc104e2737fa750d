/*
 * Keeps programming records in a local SQLite file with one table, and each row carries a sent
 * flag. Open must succeed before any other call: it creates the folder, opens the file, sets WAL
 * and full sync, then creates or checks the schema. Append, List and Unsent share the kColumns
 * order that ReadRow's indexes follow. MarkSent and CountUnsent manage the flag that
 * ForwardRecords relies on. Each failure goes through Fail, which keeps the path and SQLite's
 * message in error_.
 */
#include "records/record_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace sparvane {
namespace {

constexpr int kSchemaVersion = 1;
// Long enough for every other station process to finish its transaction.
constexpr int kBusyTimeoutMs = 15000;

// Column order of every SELECT and of the INSERT.
constexpr char kColumns[] =
    "id, serial, hardware_key, processor, customer_code, file_name, version_stamp, sha256, "
    "failure_kind, result_text, station, port, user_name, start_ms, end_ms, tool_version";

// seq gives the insertion order in which Unsent hands records out. id is UNIQUE, so inserting the
// same id twice fails in Append. The partial index covers only unsent rows.
constexpr char kSchema[] =
    "CREATE TABLE records ("
    " seq INTEGER PRIMARY KEY,"
    " id TEXT NOT NULL UNIQUE,"
    " serial TEXT NOT NULL,"
    " hardware_key INTEGER NOT NULL,"
    " processor TEXT NOT NULL,"
    " customer_code INTEGER NOT NULL,"
    " file_name TEXT NOT NULL,"
    " version_stamp TEXT NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " failure_kind TEXT NOT NULL,"
    " result_text TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " user_name TEXT NOT NULL,"
    " start_ms INTEGER NOT NULL,"
    " end_ms INTEGER NOT NULL,"
    " tool_version TEXT NOT NULL,"
    " sent INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX records_serial ON records (serial);"
    "CREATE INDEX records_start ON records (start_ms);"
    "CREATE INDEX records_unsent ON records (seq) WHERE sent = 0;";

// A prepared statement that is finalized on every path.
class Statement {
 public:
  // On failure stmt_ is null and Ok() reports false; each caller here checks Ok() before stepping.
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may be gone before the statement
    // runs.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
  std::string Text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // Uses the byte count rather than the NUL, so text with embedded NULs is kept whole; a NULL
    // column gives an empty string.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Indexes 0 to 15 follow kColumns. A change there must change these indexes and Append's binds
// together.
ProgrammingRecord ReadRow(const Statement& s) {
  ProgrammingRecord r;
  r.id = s.Text(0);
  r.serial = s.Text(1);
  r.hardwareKey = static_cast<int>(s.Int(2));
  r.processor = s.Text(3);
  r.customerCode = static_cast<int>(s.Int(4));
  r.fileName = s.Text(5);
  r.versionStamp = s.Text(6);
  r.sha256 = s.Text(7);
  r.failureKind = s.Text(8);
  r.resultText = s.Text(9);
  r.station = s.Text(10);
  r.port = s.Text(11);
  r.user = s.Text(12);
  r.startMs = s.Int(13);
  r.endMs = s.Int(14);
  r.toolVersion = s.Text(15);
  return r;
}

}  // namespace

std::string RecordsDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path. Otherwise the folder goes under HOME,
  // or under the working directory when HOME is unset or empty.
  if (xdg && *xdg == '/') return std::string(xdg) + "/sparvane";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/sparvane";
}

std::string RecordsDbPath() {
  return RecordsDir() + "/records.db";
}

RecordStore::~RecordStore() {
  sqlite3_close_v2(db_);
}

bool RecordStore::Fail(const std::string& what) {
  // Always returns false, so callers can write "return Fail(...)" or "done || Fail(...)".
  error_ = path_ + ": " + what;
  if (db_) error_ += std::string(": ") + sqlite3_errmsg(db_);
  return false;
}

bool RecordStore::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RecordStore::Open(const std::string& path) {
  path_ = path;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // An empty folder means a bare file name in the working directory; only an error from creating
  // the folder stops here.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    error_ = folder.string() + ": " + ec.message();
    return false;
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return Fail("cannot open the records database");
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // A record is a trace: it must survive a power cut right after the upload.
  if (!SetWal() || !Exec("PRAGMA synchronous=FULL"))
    return Fail("cannot set up the records database");
  return CreateSchema();
}

// The file keeps WAL mode once set. Setting it on a new file needs the file to
// itself for a moment, and the busy wait does not cover that: several processes
// that open a new database at once take turns here.
bool RecordStore::SetWal() {
  constexpr int kPauseMs = 2;
  for (int waited = 0;; waited += kPauseMs) {
    Statement s(db_, "PRAGMA journal_mode=WAL");
    const int rc = s.Ok() ? sqlite3_step(s.get()) : SQLITE_ERROR;
    if (rc == SQLITE_ROW) return s.Text(0) == "wal";
    // Retries every 2 ms only while the file is busy or locked, for up to kBusyTimeoutMs in total,
    // which is about 7500 tries.
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) return false;
    sqlite3_sleep(kPauseMs);
  }
}

bool RecordStore::CreateSchema() {
  // IMMEDIATE: of several processes that open a new file at once, one creates
  // the tables and the others see them.
  if (!Exec("BEGIN IMMEDIATE")) return Fail("cannot lock the records database");
  int version = -1;
  {
    Statement s(db_, "PRAGMA user_version");
    if (s.Ok() && sqlite3_step(s.get()) == SQLITE_ROW) version = static_cast<int>(s.Int(0));
  }
  bool ok = version == kSchemaVersion;
  // A new file reads 0. The tables and the version are written inside the same locked transaction,
  // so a process waiting behind it then reads 1.
  if (version == 0) {
    ok = Exec(kSchema) && Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  }
  if (!ok) {
    // A version above kSchemaVersion gets its own message. A failed creation, an unread version,
    // or anything else reports "cannot create the records tables".
    std::string why = version > kSchemaVersion ? "written by a newer version of Sparvane (schema " +
                                                     std::to_string(version) + ", this one knows " +
                                                     std::to_string(kSchemaVersion) + ")"
                                               : "cannot create the records tables";
    Fail(why);
    Exec("ROLLBACK");
    return false;
  }
  if (!Exec("COMMIT")) {
    Fail("cannot create the records tables");
    Exec("ROLLBACK");
    return false;
  }
  return true;
}

bool RecordStore::Append(const ProgrammingRecord& r) {
  Statement s(db_, std::string("INSERT INTO records (") + kColumns +
                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                       "?15, ?16)");
  if (!s.Ok()) return Fail("cannot write a record");
  s.Bind(1, r.id);
  s.Bind(2, r.serial);
  s.Bind(3, int64_t{r.hardwareKey});
  s.Bind(4, r.processor);
  s.Bind(5, int64_t{r.customerCode});
  s.Bind(6, r.fileName);
  s.Bind(7, r.versionStamp);
  s.Bind(8, r.sha256);
  s.Bind(9, r.failureKind);
  s.Bind(10, r.resultText);
  s.Bind(11, r.station);
  s.Bind(12, r.port);
  s.Bind(13, r.user);
  s.Bind(14, r.startMs);
  s.Bind(15, r.endMs);
  s.Bind(16, r.toolVersion);
  // A single statement is its own transaction.
  if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail("cannot write a record");
  return true;
}

bool RecordStore::List(const RecordFilter& filter, std::vector<StoredRecord>& out) {
  Statement s(db_, std::string("SELECT ") + kColumns +
                       ", sent FROM records WHERE (?1 IS NULL OR serial = ?1) AND "
                       "(?2 IS NULL OR start_ms >= ?2) ORDER BY start_ms, seq");
  if (!s.Ok()) return Fail("cannot read the records");
  if (filter.serial) s.Bind(1, *filter.serial);
  if (filter.sinceMs) s.Bind(2, *filter.sinceMs);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back({ReadRow(s), s.Int(16) != 0});
  return rc == SQLITE_DONE || Fail("cannot read the records");
}

bool RecordStore::Unsent(int limit, std::vector<ProgrammingRecord>& out) {
  Statement s(db_, std::string("SELECT ") + kColumns +
                       " FROM records WHERE sent = 0 ORDER BY seq LIMIT ?1");
  if (!s.Ok()) return Fail("cannot read the records");
  // ORDER BY seq hands out the oldest unsent records first, up to limit.
  s.Bind(1, int64_t{limit});
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(ReadRow(s));
  return rc == SQLITE_DONE || Fail("cannot read the records");
}

bool RecordStore::MarkSent(const std::vector<std::string>& ids) {
  // All ids are marked in one transaction, so either every row of the batch is marked or, after a
  // rollback, none is.
  if (!Exec("BEGIN IMMEDIATE")) return Fail("cannot lock the records database");
  Statement s(db_, "UPDATE records SET sent = 1 WHERE id = ?1");
  bool ok = s.Ok();
  for (size_t i = 0; ok && i < ids.size(); ++i) {
    // The reset lets the same statement run again for each id; an id with no matching row still
    // ends with SQLITE_DONE.
    sqlite3_reset(s.get());
    s.Bind(1, ids[i]);
    ok = sqlite3_step(s.get()) == SQLITE_DONE;
  }
  if (ok && Exec("COMMIT")) return true;
  Fail("cannot mark records as sent");
  Exec("ROLLBACK");
  return false;
}

bool RecordStore::CountUnsent(int64_t& count) {
  Statement s(db_, "SELECT count(*) FROM records WHERE sent = 0");
  if (!s.Ok() || sqlite3_step(s.get()) != SQLITE_ROW) return Fail("cannot count the records");
  count = s.Int(0);
  return true;
}

}  // namespace sparvane
