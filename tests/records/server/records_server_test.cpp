// The plant's records server against a real PostgreSQL server that this program
// starts once, in a temporary folder: records arrive with their fields, once
// each, also when the server was down while they were written, and from several
// processes at once. Where no server can be started the tests fail, unless
// SPARVANE_SKIP_POSTGRES is set.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files/package_test_util.h"
#include "records/keep_record.h"
#include "records/records_server.h"
#include "records/sample_record.h"
#include "server/postgres_server.h"

namespace sparvane {
namespace {

using testing::PostgresServer;
using testing::SampleRecord;
using testing::TempDir;

const std::string kCli = SPARVANE_BINARY_DIR "/sparvane-cli";

class RecordsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PostgresServer;
    if (!server_->Create() || !server_->Start()) startError_ = server_->Error();
  }
  static void TearDownTestSuite() {
    server_->Destroy();
    delete server_;
  }

  void SetUp() override {
    if (!startError_.empty()) {
      if (std::getenv("SPARVANE_SKIP_POSTGRES"))
        GTEST_SKIP() << "no PostgreSQL server: " << startError_;
      FAIL() << "cannot start the PostgreSQL server for the records tests: " << startError_
             << "\n(SPARVANE_SKIP_POSTGRES=1 skips these tests)";
    }
    // A database of each test's own; the records table is made by the first send.
    database_ = std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : database_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(server_->Query("postgres", "CREATE DATABASE " + database_).empty());
    config_.database = dir_.File("sparvane/records.db");  // where the command line looks
    config_.server = server_->Url(database_);
  }

  std::vector<std::string> Query(const std::string& sql) { return server_->Query(database_, sql); }

  static PostgresServer* server_;
  static std::string startError_;
  TempDir dir_;
  std::string database_;
  RecordsConfig config_;
};

PostgresServer* RecordsServerTest::server_ = nullptr;
std::string RecordsServerTest::startError_;

TEST_F(RecordsServerTest, FieldsArriveAsWritten) {
  const ProgrammingRecord r = SampleRecord(7);
  const KeepOutcome kept = KeepRecord(r, config_);
  EXPECT_TRUE(kept.stored);
  EXPECT_EQ(kept.waiting, 0);
  EXPECT_EQ(kept.error, "");

  const std::string row =
      "SELECT concat_ws('|', id, serial, hardware_key, processor, customer_code, file_name,"
      " version_stamp, sha256, failure_kind, result_text, station, port, user_name,"
      " (extract(epoch from start_time) * 1000)::bigint,"
      " (extract(epoch from end_time) * 1000)::bigint,"
      " tool_version) FROM programming_records";
  // The name's stray byte 0xE9 arrives as U+00E9, the rest as it was.
  const std::string name = "251201A+_Zen,tor\"4\";\n\xC3\xA9t\xC3\xA9_A.hex";
  const std::string expected = r.id + "|" + r.serial + "|" + std::to_string(r.hardwareKey) +
                               "|ATmega64|200|" + name + "|251201A+|" + r.sha256 + "|verify|" +
                               r.resultText + "|" + r.station + "|" + r.port + "|operator|" +
                               std::to_string(r.startMs) + "|" + std::to_string(r.endMs) + "|0.1.0";
  EXPECT_EQ(Query(row), std::vector<std::string>{expected});

  // Listed locally as sent.
  RecordStore store;
  ASSERT_TRUE(store.Open(config_.database));
  std::vector<StoredRecord> local;
  ASSERT_TRUE(store.List({}, local));
  ASSERT_EQ(local.size(), 1u);
  EXPECT_TRUE(local[0].sent);
}

// The server is down while units are programmed; the records wait on the
// station, and the next record, or the next listing, brings every one of them
// over, each once.
TEST_F(RecordsServerTest, ServerDownDuringUploadsGetsEveryRecordOnceAfterwards) {
  std::vector<std::string> ids;
  const auto keepWhileDown = [&](int n) {
    const ProgrammingRecord r = SampleRecord(n);
    ids.push_back(r.id);
    const KeepOutcome kept = KeepRecord(r, config_);
    EXPECT_TRUE(kept.stored);
    EXPECT_EQ(kept.waiting, static_cast<int64_t>(ids.size()));
    EXPECT_NE(kept.error.find("records server unreachable"), std::string::npos) << kept.error;
  };
  const auto countOnServer = [&] { return Query("SELECT count(*) FROM programming_records"); };

  ASSERT_TRUE(server_->Stop()) << server_->Error();
  for (int n = 0; n < 3; ++n) keepWhileDown(n);
  ASSERT_TRUE(server_->Start()) << server_->Error();
  const ProgrammingRecord next = SampleRecord(3);
  ids.push_back(next.id);
  const KeepOutcome kept = KeepRecord(next, config_);
  EXPECT_EQ(kept.error, "");
  EXPECT_EQ(kept.waiting, 0);
  EXPECT_EQ(countOnServer(), std::vector<std::string>{"4"});

  ASSERT_TRUE(server_->Stop()) << server_->Error();
  ids.clear();
  for (int n = 4; n < 6; ++n) keepWhileDown(n);
  ASSERT_TRUE(server_->Start()) << server_->Error();
  testing::ChildProcess::Options options;
  options.env = {{"XDG_DATA_HOME", dir_.Path()}, {"XDG_CONFIG_HOME", dir_.Path()}};
  testing::ChildProcess cli({kCli, "records", "--records", config_.server}, options);
  EXPECT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_NE(cli.Out().find("6 records\n  0 waiting to be sent"), std::string::npos) << cli.Out();
  EXPECT_EQ(countOnServer(), std::vector<std::string>{"6"});
  for (const std::string& id : ids) {
    EXPECT_EQ(Query("SELECT count(*) FROM programming_records WHERE id = '" + id + "'"),
              std::vector<std::string>{"1"});
  }
}

// A record the server has but the station did not mark as sent (the station
// stopped in between) goes again and stays one row.
TEST_F(RecordsServerTest, SendingAgainChangesNothing) {
  const std::vector<ProgrammingRecord> batch = {SampleRecord(0), SampleRecord(1)};
  std::string error;
  ASSERT_TRUE(SendRecords(config_.server, batch, error)) << error;
  ASSERT_TRUE(SendRecords(config_.server, batch, error)) << error;
  ASSERT_TRUE(SendRecords(config_.server, {batch[1], SampleRecord(2)}, error)) << error;
  EXPECT_EQ(Query("SELECT count(*) FROM programming_records"), std::vector<std::string>{"3"});
}

// A station whose local database cannot be written (a full disk, a folder
// without rights) still gets its record to the server.
TEST_F(RecordsServerTest, WithoutLocalDatabaseTheServerStillGetsTheRecord) {
  testing::WriteText(dir_.File("not-a-folder"), "x");
  config_.database = dir_.File("not-a-folder/records.db");
  const ProgrammingRecord r = SampleRecord(1);
  const KeepOutcome kept = KeepRecord(r, config_);
  EXPECT_FALSE(kept.stored);
  EXPECT_NE(kept.error.find("not-a-folder"), std::string::npos) << kept.error;
  EXPECT_NE(kept.error.find("the record went to the records server only"), std::string::npos)
      << kept.error;
  EXPECT_EQ(Query("SELECT id FROM programming_records"), std::vector<std::string>{r.id});
}

// Several ports of one station finish at once, on a server that has no table yet.
TEST_F(RecordsServerTest, SeveralProcessesAtOnce) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 10;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        const KeepOutcome kept = KeepRecord(SampleRecord(p * kEach + i), config_);
        if (!kept.stored) std::fprintf(stderr, "process %d: %s\n", p, kept.error.c_str());
        ok = kept.stored && ok;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RecordStore store;
  ASSERT_TRUE(store.Open(config_.database));
  const KeepOutcome rest = ForwardRecords(store, config_.server);
  EXPECT_EQ(rest.error, "");
  EXPECT_EQ(rest.waiting, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM programming_records"),
            std::vector<std::string>{std::to_string(kProcesses * kEach)});
  EXPECT_EQ(Query("SELECT count(DISTINCT hardware_key) FROM programming_records"),
            std::vector<std::string>{std::to_string(kProcesses * kEach)});
}

}  // namespace
}  // namespace sparvane
