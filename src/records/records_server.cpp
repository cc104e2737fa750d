/*
 * Pushes programming records into the server's PostgreSQL table through libpq. SendRecords opens a
 * fresh connection, makes sure the table exists, then inside one transaction InsertAll prepares
 * one parameterised insert and runs it once per record, committing only after every insert
 * succeeded. Every text field passes through Utf8 first. Connections and results are held in
 * unique_ptrs with PQfinish and PQclear, so every early return releases them.
 */
#include "records/records_server.h"

#include <libpq-fe.h>

#include <array>
#include <memory>

#include "files/utf8.h"

namespace sparvane {
namespace {

// received_at is left to the server's now(), so it gives the arrival time, not the programming
// time.
constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS programming_records ("
    " id text PRIMARY KEY,"
    " serial text NOT NULL,"
    " hardware_key integer NOT NULL,"
    " processor text NOT NULL,"
    " customer_code integer NOT NULL,"
    " file_name text NOT NULL,"
    " version_stamp text NOT NULL,"
    " sha256 text NOT NULL,"
    " failure_kind text NOT NULL,"
    " result_text text NOT NULL,"
    " station text NOT NULL,"
    " port text NOT NULL,"
    " user_name text NOT NULL,"
    " start_time timestamptz NOT NULL,"
    " end_time timestamptz NOT NULL,"
    " tool_version text NOT NULL,"
    " received_at timestamptz NOT NULL DEFAULT now())";

// Times travel as Unix milliseconds and become exact timestamps on the server.
constexpr char kInsert[] =
    "INSERT INTO programming_records (id, serial, hardware_key, processor, customer_code,"
    " file_name, version_stamp, sha256, failure_kind, result_text, station, port, user_name,"
    " start_time, end_time, tool_version) VALUES ($1, $2, $3::integer, $4, $5::integer, $6, $7,"
    " $8, $9, $10, $11, $12, $13,"
    " 'epoch'::timestamptz + $14::bigint * interval '1 millisecond',"
    " 'epoch'::timestamptz + $15::bigint * interval '1 millisecond', $16)"
    " ON CONFLICT (id) DO NOTHING";
// Must match the $1..$16 placeholders in kInsert and the array sizes in InsertAll.
constexpr int kInsertParams = 16;

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The server refuses text that is not UTF-8 (or holds a NUL), and one such
// record would hold up every later one. A stray byte becomes the character of
// the same value, as in the command line's JSON.
std::string Utf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A lead byte of 0x80 or more asks Utf8Length for its sequence length; a nonzero length copies
    // the whole sequence, while zero sends the byte to the fallback below.
    const size_t n = b >= 0x80 ? Utf8Length(text, i) : 1;
    if (n > 0 && b != 0) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    if (b == 0) {
      // libpq text parameters end at the first zero byte, so a NUL becomes the replacement
      // character instead.
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      // This is the byte's two-byte UTF-8 form: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
    ++i;
  }
  return out;
}

bool Failed(PGconn* conn, const char* what, std::string& error) {
  // Trailing newlines and spaces of libpq's message are cut so the reason stays on one line.
  error = std::string(what) + ": " + PQerrorMessage(conn);
  while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
  return false;
}

bool Command(PGconn* conn, const char* sql) {
  Result r(PQexec(conn, sql), PQclear);
  return PQresultStatus(r.get()) == PGRES_COMMAND_OK;
}

bool InsertAll(PGconn* conn, const std::vector<ProgrammingRecord>& records, std::string& error) {
  // The statement is prepared on each call's fresh connection, so the name insert_record cannot
  // already exist there.
  Result prepared(PQprepare(conn, "insert_record", kInsert, kInsertParams, nullptr), PQclear);
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
    return Failed(conn, "records server", error);
  for (const ProgrammingRecord& r : records) {
    // values keeps the converted strings alive while params points into them.
    const std::array<std::string, kInsertParams> values = {Utf8(r.id),
                                                           Utf8(r.serial),
                                                           std::to_string(r.hardwareKey),
                                                           Utf8(r.processor),
                                                           std::to_string(r.customerCode),
                                                           Utf8(r.fileName),
                                                           Utf8(r.versionStamp),
                                                           Utf8(r.sha256),
                                                           Utf8(r.failureKind),
                                                           Utf8(r.resultText),
                                                           Utf8(r.station),
                                                           Utf8(r.port),
                                                           Utf8(r.user),
                                                           std::to_string(r.startMs),
                                                           std::to_string(r.endMs),
                                                           Utf8(r.toolVersion)};
    std::array<const char*, kInsertParams> params;
    for (size_t i = 0; i < values.size(); ++i) params[i] = values[i].c_str();
    // Every parameter goes as text, and the casts in kInsert turn them into numbers, so startMs
    // 1500 becomes the epoch plus 1500 ms. A duplicate id meets ON CONFLICT DO NOTHING and still
    // reports success.
    Result done(
        PQexecPrepared(conn, "insert_record", kInsertParams, params.data(), nullptr, nullptr, 0),
        PQclear);
    // The first failing insert returns without COMMIT; closing the connection then discards the
    // open transaction, so the batch lands whole or not at all.
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK)
      return Failed(conn, "records server", error);
  }
  return true;
}

// Swallows server notices, such as the one CREATE TABLE IF NOT EXISTS gives for a table that
// already exists.
void IgnoreNotice(void*, const char*) {}

}  // namespace

bool SendRecords(const std::string& connection, const std::vector<ProgrammingRecord>& records,
                 std::string& error) {
  // Our time-outs come first, so that the connection string may override them.
  // tcp_user_timeout ends a send into a network that went silent mid-way.
  const std::string timeout = std::to_string(kRecordsConnectTimeout);
  const char* keys[] = {"connect_timeout", "tcp_user_timeout", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), "15000", connection.c_str(), nullptr};
  // expand_dbname is 1, so connection may be a whole connection string rather than a bare database
  // name.
  Connection conn(PQconnectdbParams(keys, values, 1), PQfinish);
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
    return Failed(conn.get(), "records server unreachable", error);
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  // Several stations may create the table at once; the losers find it made.
  Command(conn.get(), kCreateTable);
  // SET LOCAL rather than a start-up option: connection poolers refuse those.
  if (!Command(conn.get(), "BEGIN") || !Command(conn.get(), "SET LOCAL statement_timeout = 15000"))
    return Failed(conn.get(), "records server", error);
  // The CREATE TABLE result is not checked; a table still missing makes the first insert fail with
  // the reason. An empty list still commits an empty transaction and returns true.
  if (!InsertAll(conn.get(), records, error)) return false;
  if (!Command(conn.get(), "COMMIT")) return Failed(conn.get(), "records server", error);
  return true;
}

}  // namespace sparvane
