/*
 * Checks RecordStore, the local SQLite file of programming records. Open creates the folders and
 * the schema, or refuses a file it cannot use and puts the reason in ErrorText. Append adds a
 * record, and List returns records with their sent flag, filtered by serial and start time and
 * sorted by start. MarkSent, Unsent and CountUnsent form the queue of records still to be sent.
 * The last test has several processes and threads append to one new file at the same time.
 */
#include "records/record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "files/package_test_util.h"
#include "records/sample_record.h"

namespace sparvane {
namespace {

using testing::ExpectSameRecord;
using testing::SampleRecord;
using testing::TempDir;

TEST(RecordStore, EveryFieldComesBackAsWritten) {
  TempDir dir;
  RecordStore store;
  // Open makes the missing folders deep/folder itself.
  ASSERT_TRUE(store.Open(dir.File("deep/folder/records.db"))) << store.ErrorText();
  const ProgrammingRecord written = SampleRecord();
  ASSERT_TRUE(store.Append(written)) << store.ErrorText();

  std::vector<StoredRecord> read;
  ASSERT_TRUE(store.List({}, read));
  ASSERT_EQ(read.size(), 1u);
  ExpectSameRecord(read[0].record, written);
  // A newly appended record is not yet sent.
  EXPECT_FALSE(read[0].sent);
}

TEST(RecordStore, FiltersBySerialAndStartTime) {
  TempDir dir;
  RecordStore store;
  ASSERT_TRUE(store.Open(dir.File("records.db")));
  // Written out of time order: the listing sorts by start time.
  std::vector<ProgrammingRecord> records;
  // Starts are t0 + n minutes, written in the order 2, 0, 1, 3.
  for (int n : {2, 0, 1, 3}) records.push_back(SampleRecord(n));
  // Same serial as n = 1, one hour later, so a serial filter matches two rows.
  records.push_back(SampleRecord(1));  // the same unit programmed again
  records.back().startMs += 3600000;
  for (const ProgrammingRecord& r : records) ASSERT_TRUE(store.Append(r));

  struct Case {
    const char* name;
    std::string serial;           // empty: any
    int64_t since;                // -1: any
    std::vector<int64_t> starts;  // expected, in order
  };
  const int64_t t0 = testing::kSampleStartMs;
  const int64_t minute = 60000;
  const std::string serial1 = SampleRecord(1).serial;
  // Each expected list is in start order, whatever the order of writing; the repeat of n = 1, at
  // t0 + 61 minutes, comes last.
  const Case cases[] = {
      {"all", "", -1, {t0, t0 + minute, t0 + 2 * minute, t0 + 3 * minute, t0 + minute + 3600000}},
      {"serial", serial1, -1, {t0 + minute, t0 + minute + 3600000}},
      {"since, inclusive",
       "",
       t0 + 2 * minute,
       {t0 + 2 * minute, t0 + 3 * minute, t0 + minute + 3600000}},
      {"serial and since", serial1, t0 + 2 * minute, {t0 + minute + 3600000}},
      {"unknown serial", "ffffffffffffffff", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordFilter filter;
    // An empty serial or a negative since leaves that part of the filter unset, so it matches
    // anything.
    if (!c.serial.empty()) filter.serial = c.serial;
    if (c.since >= 0) filter.sinceMs = c.since;
    std::vector<StoredRecord> read;
    ASSERT_TRUE(store.List(filter, read));
    std::vector<int64_t> starts;
    for (const StoredRecord& s : read) starts.push_back(s.record.startMs);
    EXPECT_EQ(starts, c.starts);
  }
}

TEST(RecordStore, SentRecordsLeaveTheQueueAndStayListed) {
  TempDir dir;
  RecordStore store;
  ASSERT_TRUE(store.Open(dir.File("records.db")));
  std::vector<ProgrammingRecord> written;
  for (int n = 0; n < 5; ++n) {
    written.push_back(SampleRecord(n));
    ASSERT_TRUE(store.Append(written.back()));
  }
  // Records 1 and 3 are sent, so 0, 2 and 4 still wait.
  ASSERT_TRUE(store.MarkSent({written[1].id, written[3].id}));

  std::vector<ProgrammingRecord> unsent;
  // The limit of 2 stops at the oldest two waiting records, 0 and 2, although three are waiting.
  ASSERT_TRUE(store.Unsent(2, unsent));
  ASSERT_EQ(unsent.size(), 2u);  // the limit holds, oldest first
  EXPECT_EQ(unsent[0].id, written[0].id);
  EXPECT_EQ(unsent[1].id, written[2].id);
  int64_t waiting = 0;
  ASSERT_TRUE(store.CountUnsent(waiting));
  EXPECT_EQ(waiting, 3);
  std::vector<StoredRecord> all;
  ASSERT_TRUE(store.List({}, all));
  ASSERT_EQ(all.size(), 5u);
  // Sent records are still listed, with the flag set.
  EXPECT_TRUE(all[1].sent);
  EXPECT_FALSE(all[2].sent);
}

TEST(RecordStore, ReopenedDatabaseKeepsItsRecords) {
  TempDir dir;
  const ProgrammingRecord r = SampleRecord();
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(dir.File("records.db")));
    ASSERT_TRUE(store.Append(r));
  }
  RecordStore again;
  ASSERT_TRUE(again.Open(dir.File("records.db"))) << again.ErrorText();
  std::vector<StoredRecord> read;
  ASSERT_TRUE(again.List({}, read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].record.id, r.id);
}

// A database of a newer tool is left alone, with a reason, rather than written
// into with the wrong columns.
TEST(RecordStore, RefusesADatabaseOfANewerSchema) {
  TempDir dir;
  const std::string path = dir.File("records.db");
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    ASSERT_TRUE(store.Append(SampleRecord()));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Sets the file's user_version straight through SQLite to 7, which the store must take as a
  // schema newer than its own.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  RecordStore store;
  EXPECT_FALSE(store.Open(path));
  EXPECT_NE(store.ErrorText().find("newer version"), std::string::npos) << store.ErrorText();
  // The error names the path, so a user can tell which file was refused.
  EXPECT_NE(store.ErrorText().find(path), std::string::npos);
}

TEST(RecordStore, FolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  // A plain file where a folder would have to be made.
  testing::WriteText(dir.File("plain-file"), "x");
  RecordStore store;
  EXPECT_FALSE(store.Open(dir.File("plain-file/records.db")));
  EXPECT_NE(store.ErrorText().find("plain-file"), std::string::npos) << store.ErrorText();
}

// Several writers on one new database at once, as several ports of one
// station: every record is there afterwards, each once.
TEST(RecordStore, ConcurrentWritersLoseNothing) {
  // Four writers with 25 records each is 100 records; writer w writes samples 25w to 25w + 24, so
  // each n from 0 to 99 occurs exactly once.
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  struct Case {
    const char* name;
    bool processes;
  };
  // Each case gets a new folder, so each starts on a database that does not exist yet.
  for (const Case c : {Case{"processes", true}, Case{"threads", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("records.db");
    const auto write = [&](int writer) {
      RecordStore store;
      bool ok = store.Open(path);
      // A writer stops at its first failure and prints the store's reason.
      for (int i = 0; ok && i < kEach; ++i) ok = store.Append(SampleRecord(writer * kEach + i));
      if (!ok) std::fprintf(stderr, "writer %d: %s\n", writer, store.ErrorText().c_str());
      return ok;
    };
    if (c.processes) {
      std::vector<pid_t> children;
      for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        // The child leaves with _exit, so it runs no atexit handlers or test framework teardown
        // from its copy of the parent.
        if (pid == 0) _exit(write(w) ? 0 : 1);
        children.push_back(pid);
      }
      for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    } else {
      std::vector<std::thread> threads;
      // char and not bool: vector<bool> packs its elements into shared words, so threads setting
      // different elements would write the same memory.
      std::vector<char> ok(kWriters, 0);
      for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] { ok[static_cast<size_t>(w)] = write(w); });
      for (std::thread& t : threads) t.join();
      for (char o : ok) EXPECT_TRUE(o);
    }
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    std::vector<StoredRecord> read;
    ASSERT_TRUE(store.List({}, read));
    std::set<int> hardwareKeys;
    std::set<std::string> ids;
    for (const StoredRecord& s : read) {
      hardwareKeys.insert(s.record.hardwareKey);
      ids.insert(s.record.id);
    }
    EXPECT_EQ(read.size(), size_t{kWriters * kEach});
    // Every hardware key 0x0301 + n differs, so 100 keys means no record was lost and none was
    // written twice.
    EXPECT_EQ(hardwareKeys.size(), size_t{kWriters * kEach});
    EXPECT_EQ(ids.size(), size_t{kWriters * kEach});
  }
}

}  // namespace
}  // namespace sparvane
