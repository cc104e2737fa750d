// sparvane-cli records as a script sees it: the CSV and JSON lines read back
// into the very fields that were stored, awkward characters and all.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "app/cli_process.h"
#include "app/json_reader.h"
#include "files/package_test_util.h"
#include "records/record_store.h"
#include "records/sample_record.h"

namespace sparvane {
namespace {

using testing::ChildProcess;
using testing::JsonReader;
using testing::JsonValue;
using testing::SampleRecord;
using testing::TempDir;

// Built from the build's binary folder, so the tests run the program just built rather than one
// found on the PATH.
const std::string kCli = SPARVANE_BINARY_DIR "/sparvane-cli";

// Exit code, standard output and standard error of one run; code stays -1 unless the run was
// waited for.
struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

// An RFC 4180 reader: rows of fields.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
  // Starts with one row holding one empty field, so the first character always has a field to land
  // in.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The reference is taken anew on each pass because the emplace_back calls below can move the
    // strings it would point to.
    std::string& field = rows.back().back();
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote: the text "a""b" between quotes gives
      // a"b, and i skips the second quote.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      // A quote opens quoting wherever it appears; commas, CR and LF are then kept as field text
      // until the closing quote.
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  // The final CR LF leaves one empty row behind: "a,b\r\n" gives [[a,b],[""]], and this drops the
  // [""].
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

class CliRecordsTest : public ::testing::Test {
 protected:
  // Each test starts with three records, n = 0, 1 and 2, in the database the command line reads;
  // written_ keeps them in that order for comparison.
  void SetUp() override {
    ASSERT_TRUE(store_.Open(data_.Path() + "/sparvane/records.db")) << store_.ErrorText();
    for (int n = 0; n < 3; ++n) {
      written_.push_back(SampleRecord(n));
      ASSERT_TRUE(store_.Append(written_.back()));
    }
  }

  // Prepends the binary and the records subcommand to the given options.
  CliRun Records(std::vector<std::string> args) {
    args.insert(args.begin(), {kCli, "records"});
    ChildProcess::Options options;
    // No settings file, so no records server unless a test names one.
    options.env = {
        {"XDG_DATA_HOME", data_.Path()}, {"XDG_CONFIG_HOME", config_.Path()}, {"TZ", "UTC"}};
    ChildProcess p(args, options);
    CliRun run;
    run.code = p.Wait();
    run.out = p.Out();
    run.err = p.Err();
    return run;
  }

  TempDir data_;
  TempDir config_;
  RecordStore store_;
  std::vector<ProgrammingRecord> written_;
};

TEST_F(CliRecordsTest, CsvReadsBackIntoTheStoredFields) {
  const CliRun run = Records({"--csv"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto rows = ReadCsv(run.out);
  // The header row plus one row for each of the three stored records.
  ASSERT_EQ(rows.size(), 4u) << run.out;
  std::map<std::string, size_t> column;
  // Columns are found by header name, so the test does not depend on their order.
  for (size_t i = 0; i < rows[0].size(); ++i) column[rows[0][i]] = i;
  for (size_t n = 0; n < written_.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<std::string>& row = rows[n + 1];
    // A field that split on its comma, quote or line end would show up here as a row of the wrong
    // length.
    ASSERT_EQ(row.size(), rows[0].size());
    const ProgrammingRecord& r = written_[n];
    EXPECT_EQ(row[column["id"]], r.id);
    EXPECT_EQ(row[column["file_name"]], r.fileName);
    EXPECT_EQ(row[column["station"]], r.station);
    EXPECT_EQ(row[column["result"]], r.resultText);
    EXPECT_EQ(row[column["serial"]], r.serial);
    // The key 0x0301 + n prints as four hex digits with a 0x prefix.
    EXPECT_EQ(row[column["hardware_key"]], n == 0 ? "0x0301" : n == 1 ? "0x0302" : "0x0303");
    EXPECT_EQ(row[column["customer"]], "A");
    EXPECT_EQ(row[column["failure_kind"]], "verify");
    EXPECT_EQ(row[column["port"]], r.port);
    // Nothing was sent, since no records server is configured.
    EXPECT_EQ(row[column["sent"]], "0");
  }
  // 1796000000.123 s in UTC.
  EXPECT_EQ(rows[1][column["start_time"]], "2026-11-30T00:53:20.123+00:00");
  // The end lies 4321 ms after the start: 20.123 + 4.321 = 24.444 s.
  EXPECT_EQ(rows[1][column["end_time"]], "2026-11-30T00:53:24.444+00:00");
  // With --csv the count is looked for on standard error, leaving standard output pure CSV.
  EXPECT_NE(run.err.find("3 records"), std::string::npos) << run.err;
}

TEST_F(CliRecordsTest, JsonLinesReadBackIntoTheStoredFields) {
  const CliRun run = Records({"--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<JsonValue> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    const auto v = JsonReader::Parse(line);
    ASSERT_TRUE(v) << "not JSON: " << line;
    lines.push_back(*v);
  }
  // Three record lines and then one result line.
  ASSERT_EQ(lines.size(), 4u);
  for (size_t n = 0; n < written_.size(); ++n) {
    SCOPED_TRACE(n);
    const JsonValue& v = lines[n];
    EXPECT_EQ(v["event"].text, "record");
    EXPECT_EQ(v["id"].text, written_[n].id);
    EXPECT_EQ(v["station"].text, written_[n].station);
    EXPECT_EQ(v["customer_code"].number, 200);
    EXPECT_FALSE(v["sent"].boolean);
  }
  // The stray byte 0xE9 of the name reads as U+00E9; the valid UTF-8 stays.
  EXPECT_EQ(lines[0]["file_name"].text, "251201A+_Zen,tor\"4\";\n\xC3\xA9t\xC3\xA9_A.hex");
  EXPECT_EQ(lines[3]["event"].text, "result");
  EXPECT_EQ(lines[3]["count"].number, 3);
  // The result line reports false for server when no records server is configured.
  EXPECT_FALSE(lines[3]["server"].boolean);
}

TEST_F(CliRecordsTest, FiltersAndBadArguments) {
  const std::string serial1 = written_[1].serial;
  struct Case {
    std::vector<std::string> args;
    int code;
    size_t records;  // lines of CSV after the header
    const char* err;
  };
  // The sample starts fall at 00:53:20.123, 00:54:20.123 and 00:55:20.123 on 30 Nov 2026, so since
  // 00:54 matches two, since 00:53:20 matches all three because the first start is 123 ms later,
  // and since 1 Dec matches none. Bad input ends with code 2.
  const Case cases[] = {
      {{"--csv", "--serial", serial1}, 0, 1, ""},
      {{"--csv", "--serial", "260101-100000-00142"}, 0, 0, ""},
      {{"--csv", "--serial", "261a01-101501-00101"}, 2, 0, "is not a serial number"},
      // The window's text of the second sample's serial.
      {{"--csv", "--serial", "261001-101501-00101"}, 0, 1, ""},
      {{"--csv", "--since", "2026-11-30T00:54Z"}, 0, 2, ""},
      {{"--csv", "--since", "2026-11-30 00:54:00"}, 0, 2, ""},  // TZ is UTC
      {{"--csv", "--since", "2026-12-01"}, 0, 0, ""},
      {{"--csv", "--since", "2026-11-30T00:53:20Z"}, 0, 3, ""},
      {{"--csv", "--since", "29.11.2026"}, 2, 0, "is not a date"},
      {{"--csv", "--since", "2026-02-30x"}, 2, 0, "is not a date"},
      {{"--csv", "--since", "2026-02-30"}, 2, 0, "is not a date"},
      {{"--csv", "--json"}, 2, 0, "exclude each other"},
  };
  for (const Case& c : cases) {
    std::string name;
    // The arguments joined as the trace name, so a failure shows which case failed.
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const CliRun run = Records(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    // With --json the message is in the result object on standard output.
    EXPECT_NE((run.err + run.out).find(c.err), std::string::npos) << run.err << run.out;
    if (c.code == 0) {
      // The expected record count plus the header row.
      EXPECT_EQ(ReadCsv(run.out).size(), c.records + 1) << run.out;
    }
  }
}

TEST_F(CliRecordsTest, PlainListing) {
  const CliRun run = Records({});
  ASSERT_EQ(run.code, 0) << run.err;
  // Without options the output has one line per record: start time, the serial in its window text
  // form and the failure kind, separated by two spaces.
  EXPECT_NE(run.out.find("2026-11-30T00:53:20.123+00:00  261001-101500-00100  verify"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("3 records"), std::string::npos);
  EXPECT_NE(run.out.find("no records server"), std::string::npos);
}

}  // namespace
}  // namespace sparvane
