// The plant's PostgreSQL server for programming records: every station sends its
// records there. Sending is idempotent (the record id is the key), so a record
// that was sent but not marked as sent is simply sent again. A dead server
// costs at most the connect time-out. Any thread; no state between calls.
#pragma once

#include <string>
#include <vector>

#include "records/programming_record.h"

namespace sparvane {

// Seconds a station waits for the server before it keeps its records for later.
inline constexpr int kRecordsConnectTimeout = 3;

// Sends the records in one transaction, creating the server's table on first
// use. True when all of them are on the server afterwards (new or already
// there); false with the reason in `error`.
bool SendRecords(const std::string& connection, const std::vector<ProgrammingRecord>& records,
                 std::string& error);

}  // namespace sparvane
