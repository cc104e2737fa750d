// sparvane-cli as a user runs it: against simulated units in its own process
// (--port sim:NAME) and against sparvane-sim on a pseudo-terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cli_fixture.h"
#include "app/cli_process.h"
#include "app/pty_sim.h"
#include "channel/posix_serial_port.h"
#include "files/hex_file.h"
#include "kept_records.h"
#include "wait_until.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::JsonLines;
using testing::JsonValue;
using testing::kCli;
using testing::kPrompt;
using testing::kZentor4;
using testing::ReadFile;

// The question as the tool prints it, both lines joined by a newline; the JSON question event
// carries the same text.
const char* const kCustomerQuestion =
    "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nProgram anyway ???";

// The result of a finished run: the exit code (-1 until set, or when Wait gave up or the status
// was neither an exit nor a signal), and everything written to each stream.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Writes the text in binary mode, replacing any file there; failures to write are not reported.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class CliTest : public testing::CliFixture {
 public:
  // A marker holding the line "PC 5" gives the runs a service level. This test folder's marker
  // folder reaches the tool through SPARVANE_MARKER_DIR.
  void GiveServiceLevel() { WriteFile(tmp_ / "marker" / "test_pelmir.txt", "PC 5\n"); }

  // Starts the program with the fixture's environment, waits within Wait's default bound and keeps
  // all that it wrote.
  Outcome Run(const std::vector<std::string>& args, const std::string& program = kCli) {
    auto child = Start(args, {}, program);
    Outcome o;
    o.code = child->Wait();
    o.out = child->Out();
    o.err = child->Err();
    return o;
  }
};

// A unit on a pseudo-terminal that sparvane-cli is started on.
class PtyUnit : public testing::PtySim {
 public:
  // The link is dir/unit-PROFILE, and every PtyUnit of a test keeps its memories in dir/state,
  // which the test reads through State().
  PtyUnit(CliTest& test, const fs::path& dir, const std::string& profile,
          const std::vector<std::string>& extra, const std::map<std::string, std::string>& env)
      : PtySim(dir / ("unit-" + profile), dir / "state", profile, extra, env), test_(test) {}

  // Starts sparvane-cli on this unit and switches the unit on once the tool
  // asks for it, as a technician would.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args, std::string port = {}) {
    // --port goes before the caller's arguments. A port given explicitly, such as the unit's COM
    // name, takes the place of the link.
    args.insert(args.begin(), {"--port", port.empty() ? Link() : port});
    auto cli = test_.Start(args);
    // Both streams are searched, because with --json the prompt and the phases arrive on standard
    // output and otherwise on standard error.
    const auto shows = [&cli](const char* text) {
      return cli->Err().find(text) != std::string::npos ||
             cli->Out().find(text) != std::string::npos;
    };
    // The unit is switched on only after the tool has asked, and kept on until the head is read. A
    // missing prompt fails the test, but the child is still returned for the caller to reap.
    EXPECT_TRUE(cli->WaitFor([&] { return shows(kPrompt); })) << cli->Err();
    SwitchOnUntil(*cli, [&] { return shows("Read Head"); });
    return cli;
  }

  // Runs the tool on this unit, with the switch-on handled, and waits for it to end.
  Outcome Run(const std::vector<std::string>& args) {
    auto cli = Start(args);
    Outcome o;
    o.code = cli->Wait();
    o.out = cli->Out();
    o.err = cli->Err();
    return o;
  }

 private:
  // The fixture whose Start and environment the tool is run with; it must outlive this unit.
  CliTest& test_;
};

// A pseudo-terminal of the test's own, with nobody behind it.
class QuietLine {
 public:
  // Opens the master side and gets the slave's path. path_ stays empty if any step fails, and the
  // tests check that before they use it. Nothing reads or answers on the master, so a tool on the
  // slave hears nothing.
  QuietLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~QuietLine() {
    if (master_ >= 0) close(master_);
  }
  const std::string& Path() const { return path_; }
  int Master() const { return master_; }

 private:
  int master_ = -1;
  std::string path_;
};

// A row of the single-unit CommandLines table: the fragments expected on each stream, plus either
// the standard service-level marker or a marker with the given text.
struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::vector<std::string> out = {};  // each appears in standard output
  std::vector<std::string> err = {};  // each appears in standard error
  // When set, "PC 5" is written into the marker before the run.
  bool serviceLevel = false;
  const char* marker = nullptr;  // the service-level marker's content, when there is one
};

// Runs each row as a separate tool process against sim units or files, and checks its exit code
// and the fragments on both streams.
TEST_F(CliTest, CommandLines) {
  WriteFile(tmp_ / "bad.hex", ":100000000C9434000C9451000C9451000C945100AA\n:00000001FF\n");
  // The copy whose upload raises the customer question, for the question rows.
  fs::copy_file(kZentor4, tmp_ / "251201A+_Zentor4_C.hex");
  // Four bytes for the EEPROM write row, whose range 0x10..0x13 holds four bytes.
  WriteFile(tmp_ / "ee.bin", "\x01\x02\x03\x04");
  // A port number no machine has, so that no real serial port is touched.
  fs::create_directories(tmp_ / "config" / "sparvane");
  // Rows without --port fall back to this ComPort, which is why the "ComPort of the settings" row
  // expects COM199 in its error.
  WriteFile(tmp_ / "config" / "sparvane" / "Sparvane_v2.2.ini", "[BOOTLOADER]\nComPort=199\n");

  const std::string zentor4 = "{ex}/251201A+_Zentor4_sim.hex";
  // Exit codes in this table: 0 success; 2 errors in the command line or its numbers; 3 a port
  // that cannot be opened; 5 a refusal, a declined question or a missing service level; 6 file
  // errors.
  const CliCase cases[] = {
      {"info",
       {"--port", "sim:atmega128", "info"},
       0,
       {"Hardware informations", "HW Key:              0x1042 - Zentor4",
        "Customer version:    0xc9 - 'B'", "Firmware info        ---CORRECT---",
        "Time/Ver of HEX:     240314C+", "Note:                Zentor service atmega128",
        "Ignition connected"}},
      {"info of an erased, unlocked unit",
       {"--port", "sim:atmega128-empty", "info"},
       0,
       {"---EMPTY---", "Ignition connected - NOT LOCKED"}},
      {"info of a unit after a broken upload",
       {"info", "--port", "sim:atmega328-corrupt"},
       0,
       {"---CORRUPTED---", "0x1088 - Zentor2 CAL (calib=156)"}},
      {"info of a SAM C21",
       {"--port", "sim:samc21", "info"},
       0,
       {"0xa0(0x17) - (ARM Cortex M0+) ATSAMC21G18 /pagesize: 256/  (TODO fuses info)",
        "0x3a (ADVANCED REV HS+TUNNEL command set)"}},
      {"info of a dsPIC",
       {"--port", "sim:dspic30f4011", "info"},
       0,
       {"(Lock fuse:GCP=0  GWRP=1)", "2048 words (6%)"}},
      {"unknown simulated unit",
       {"--port", "sim:nosuch", "info"},
       2,
       {},
       {"No simulated unit \"nosuch\"", "atmega128"}},
      {"missing device", {"--port", "/dev/sparvane-no-such-tty", "info"}, 3, {}, {"No such"}},
      {"COM number nobody registered", {"--port", "COM198", "info"}, 3, {}, {"COM198"}},
      {"ComPort of the settings", {"info"}, 3, {}, {"COM199", "ComPort"}},
      {"upload", {"--port", "sim:atmega128", "upload", zentor4}, 0, {"HEX succesfully uploaded"}},
      {"upload that has to make a new serial number",
       {"--port", "sim:sh7047-corrupt", "upload", "{ex}/251201A+_Strato16_sim.mot"},
       0,
       {"HEX succesfully uploaded"},
       {"Warning: The unit had no valid serial number (lost, or never set): a new one was made"}},
      {"question without a terminal",
       {"--port", "sim:atmega128", "upload", "{tmp}/251201A+_Zentor4_C.hex"},
       5,
       {},
       {kCustomerQuestion, "no terminal"}},
      {"question answered by --yes",
       {"--port", "sim:atmega128", "upload", "{tmp}/251201A+_Zentor4_C.hex", "--yes"},
       0,
       {"HEX succesfully uploaded"},
       {kCustomerQuestion, "-> Yes (--yes)"}},
      {"refusal of an unlocked unit, --yes or not",
       {"--port", "sim:atmega128-empty", "upload", zentor4, "--yes"},
       5,
       {},
       {"Ignition NOT Locked, programming disabled !"}},
      {"firmware file missing",
       {"--port", "sim:atmega128", "upload", "{tmp}/none.hex"},
       6,
       {},
       {"Can't open file !", "none.hex"}},
      {"firmware file broken",
       {"--port", "sim:atmega128", "upload", "{tmp}/bad.hex"},
       6,
       {},
       {"HEX lodaing - failed...", "LoadHex: Checksum error (line:1) !"}},
      {"dry run",
       {"--port", "sim:atmega128", "upload", zentor4, "--dry-run"},
       0,
       {"write 25 pages and erase 455 pages of 256 bytes in 0x000000-0x01DF4F"}},
      {"dry run stops at an SH-2 bootloader",
       {"--port", "sim:sh7047", "upload", "{ex}/251201A+_Strato16_sim.mot", "--dry-run"},
       0,
       {"write 95 pages and erase 1857 pages of 128 bytes in 0x000000-0x03CFFF",
        "read every page back"}},
      {"note longer than a unit keeps",
       {"--port", "sim:atmega128", "upload", zentor4, "--note", std::string(129, 'n')},
       2,
       {},
       {"The note has 129 bytes"}},
      {"hex-info",
       {"hex-info", zentor4},
       0,
       {"Format:              Intel HEX", "Range:               0x000000-0x0017FF  (6144 bytes)",
        "Used pages:          24 of 256 bytes",
        "Version:             251201A+  (from the file's name)"}},
      {"hex-info for another page size",
       {"hex-info", zentor4, "--page-size", "0x80"},
       0,
       {"Used pages:          48 of 128 bytes"}},
      {"hex-info of an S-record file",
       {"hex-info", "{ex}/251201A+_Strato16_sim.mot"},
       0,
       {"Motorola S-record", "Header:              Strato16 sample firmware 251201A+",
        "Range:               0x001000-0x002FFF"}},
      {"page size zero", {"hex-info", zentor4, "--page-size", "0"}, 2, {}, {"out of range"}},
      {"page size without digits",
       {"hex-info", zentor4, "--page-size", "big"},
       2,
       {},
       {"is not a number"}},
      {"service function without a service level",
       {"--port", "sim:dspic30f4011", "load", "0x100"},
       5,
       {},
       {"Service functions need a service level", "DIAG_SWITCH or PC<n>"}},
      {"service-level marker without a level",
       {"--port", "sim:dspic30f4011", "load", "0x100"},
       5,
       {},
       {"Service functions need a service level", "test_pelmir.txt gives no service level",
        "it must hold a line DIAG_SWITCH or PC<n>"},
       false,
       ""},
      {"service-level marker DIAG_SWITCH",
       {"--port", "sim:dspic30f4011", "load", "0x100"},
       0,
       {"0x00"},
       {},
       false,
       "DIAG_SWITCH\n"},
      {"load", {"--port", "sim:dspic30f4011", "load", "0x100"}, 0, {"0x00"}, {}, true},
      {"store",
       {"--port", "sim:dspic30f4011", "store", "0x100", "0x55"},
       0,
       {"Stored 0x55 at 0x0100"},
       {},
       true},
      {"store of a negative byte",
       {"--port", "sim:dspic30f4011", "store", "0x800", "-1"},
       2,
       {},
       {"VALUE \"-1\" is not a number", "no sign"},
       true},
      {"address past 32 bits",
       {"--port", "sim:dspic30f4011", "load", "0x100000100"},
       2,
       {},
       {"ADDR \"0x100000100\" is out of range"},
       true},
      {"decimal address and binary value",
       {"--port", "sim:dspic30f4011", "store", "256", "0b01010101"},
       0,
       {"Stored 0x55 at 0x0100"},
       {},
       true},
      {"hexadecimal digits after a decimal start",
       {"--port", "sim:dspic30f4011", "load", "1F"},
       2,
       {},
       {"ADDR \"1F\" is not a number"},
       true},
      {"download into a file without a name",
       {"--port", "sim:atmega128", "download", ""},
       2,
       {},
       {"FILE is empty"},
       true},
      {"EEPROM read into a file without a name",
       {"--port", "sim:atmega128", "ee-read", "0", "0xFF", ""},
       2,
       {},
       {"FILE is empty"},
       true},
      {"store of more than a byte",
       {"--port", "sim:dspic30f4011", "store", "0x100", "0x100"},
       2,
       {},
       {"VALUE \"0x100\" is out of range"},
       true},
      {"load on a unit without the service",
       {"--port", "sim:sh7047", "load", "0"},
       5,
       {},
       {"This unit offers no load and store"},
       true},
      {"EEPROM range beyond the part",
       {"--port", "sim:atmega128", "ee-read", "0x4001", "0x4100", "{tmp}/x.bin"},
       2,
       {},
       {"holds no byte of the unit's EEPROM", "EE:16kB (TWI)"},
       true},
      {"EEPROM of a unit without EEPROM jobs",
       {"--port", "sim:dspic30f4011", "ee-read", "0", "0xFF", "{tmp}/x.bin"},
       5,
       {},
       {"This unit offers no EEPROM read and write"},
       true},
      {"EEPROM write from a missing file",
       {"--port", "sim:atmega128", "ee-write", "0", "3", "{tmp}/none.bin"},
       6,
       {},
       {"Loading BIN file - failed..."},
       true},
      {"EEPROM write",
       {"--port", "sim:atmega128", "ee-write", "0x10", "0x13", "{tmp}/ee.bin"},
       0,
       {"EE data (BIN) succesfully uploaded"},
       {},
       true},
      {"download",
       {"--port", "sim:atmega128", "download", "{tmp}/flash.hex"},
       0,
       {"HEX succesfully stored"},
       {},
       true},
      {"download into a missing folder",
       {"--port", "sim:atmega128", "download", "{tmp}/no/such/folder/flash.hex"},
       6,
       {},
       {"Storing HEX file - storing failed...", "no/such/folder"},
       true},
      {"no command", {}, 2, {}, {}},
      {"no wait", {"--port", "sim:atmega128", "--wait", "0", "info"}, 2, {}, {"--wait"}},
      {"fraction of a second",
       {"--port", "sim:atmega128", "--wait", "1.5", "info"},
       2,
       {},
       {"--wait \"1.5\" is not a number"}},
      {"wait that would wrap to one second",
       {"--port", "sim:atmega128", "--wait", "4294967297", "info"},
       2,
       {},
       {"--wait \"4294967297\" is out of range", "1..86400"}},
      {"wait in hexadecimal",
       {"--port", "sim:atmega128", "--wait", "0x3C", "info"},
       0,
       {"Ignition connected"}},
      {"ports", {"ports"}, 0, {"sim:atmega128", "sim:samc21-empty"}},
      {"help", {"--help"}, 0, {"Exit codes:", "130", "sim:PROFILE"}},
  };
  for (const CliCase& c : cases) {
    // The marker is removed before every row, so a service level from an earlier row never reaches
    // the next.
    fs::remove(tmp_ / "marker" / "test_pelmir.txt");
    if (c.serviceLevel) GiveServiceLevel();
    // A row's own marker text is written in place of the standard one; an empty string still
    // creates the file.
    if (c.marker) WriteFile(tmp_ / "marker" / "test_pelmir.txt", c.marker);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code) << c.name << "\nout: " << o.out << "\nerr: " << o.err;
    for (const std::string& text : c.out)
      EXPECT_NE(o.out.find(text), std::string::npos) << c.name << ": " << text << "\n" << o.out;
    for (const std::string& text : c.err)
      EXPECT_NE(o.err.find(text), std::string::npos) << c.name << ": " << text << "\n" << o.err;
  }
}

// Every upload that reached a unit leaves one programming record with its
// outcome, a refused or declined one too; a dry run writes nothing and keeps none.
TEST_F(CliTest, EveryUploadKeepsItsRecord) {
  fs::copy_file(kZentor4, tmp_ / "251201A+_Zentor4_C.hex");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* kind;  // nullptr: no record
    std::string text;
  };
  // One row per outcome that keeps a record: success, refusal and declined question; the dry run
  // must keep none.
  const Case cases[] = {
      {"uploaded",
       {"--port", "sim:atmega128", "upload", kZentor4},
       0,
       "ok",
       "HEX succesfully uploaded"},
      {"refused",
       {"--port", "sim:atmega128-empty", "upload", kZentor4, "--yes"},
       5,
       "refused",
       "Ignition NOT Locked, programming disabled !"},
      {"declined",
       {"--port", "sim:atmega128", "upload", "{tmp}/251201A+_Zentor4_C.hex"},
       5,
       "declined",
       kCustomerQuestion},
      {"dry run", {"--port", "sim:atmega128", "upload", kZentor4, "--dry-run"}, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records folder is emptied for each row, so each row sees only its own record.
    fs::remove_all(tmp_ / "data");
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    // Keeping the record must leave no message about it on standard error.
    EXPECT_EQ(o.err.find("programming record"), std::string::npos) << o.err;
    const std::vector<ProgrammingRecord> kept = testing::KeptRecords(tmp_ / "data");
    if (!c.kind) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    const ProgrammingRecord& r = kept[0];
    EXPECT_EQ(r.failureKind, c.kind);
    EXPECT_EQ(r.resultText, c.text);
    // args[1] is the port and args[3] the file, which is why every row puts --port first and the
    // file fourth.
    EXPECT_EQ(r.port, c.args[1]);
    // The record keeps only the file's name, taken after {tmp} is expanded.
    EXPECT_EQ(r.fileName, fs::path(Expand(c.args[3])).filename().string());
    EXPECT_EQ(r.serial.size(), 16u);
    // 64 hexadecimal characters are the 32 bytes of a SHA-256 digest.
    EXPECT_EQ(r.sha256.size(), 64u);
    EXPECT_GT(r.startMs, 0);
    // The end time is never before the start time.
    EXPECT_GE(r.endMs, r.startMs);
  }
}

// Reads the EEPROM range 0..0xFF into a file and checks its size and first bytes.
TEST_F(CliTest, EepromReadStoresTheBlock) {
  GiveServiceLevel();
  const Outcome o = Run({"--port", "sim:atmega128", "ee-read", "0", "0xFF", "{tmp}/ee.bin"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string data = ReadFile(tmp_ / "ee.bin");
  // 0 to 0xFF inclusive is 256 bytes.
  ASSERT_EQ(data.size(), 256u);
  EXPECT_EQ(data.substr(0, 4), std::string("ZEE\x01"));  // the simulated unit's header
}

TEST_F(CliTest, NoVerifyMarkerIsAnnounced) {
  // An empty marker file of this name is enough. The notice may come on either stream, so both are
  // searched.
  WriteFile(tmp_ / "marker" / "Test_Pelmir_zir.txt", "");
  const Outcome o =
      Run({"--json", "--port", "sim:atmega328", "upload", "{ex}/251201A+_Zentor2C_sim.hex"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE((o.out + o.err).find("<non verify>"), std::string::npos) << o.out << o.err;
}

// Uploads each example file to the simulated unit profile it belongs to and checks the head
// reported after the upload.
TEST_F(CliTest, EveryExampleUploadsToItsSimulatedUnit) {
  const std::pair<const char*, const char*> units[] = {
      {"atmega128", "251201A+_Zentor4_sim.hex"},
      {"atmega-unknown", "251201A+_Zentor4_sim.hex"},
      {"atmega328", "251201A+_Zentor2C_sim.hex"},
      {"dspic30f4011", "251201A+_Pyron4_sim.hex"},
      {"sh7047", "251201A+_Strato16_sim.mot"},
      {"samc21", "251201A+_Zentor8_sim.hex"},
      {"sh7047-corrupt", "251201A+_Strato16_sim.mot"},
  };
  for (const auto& [profile, file] : units) {
    const Outcome o = Run(
        {"--json", "--port", std::string("sim:") + profile, "upload", std::string("{ex}/") + file});
    EXPECT_EQ(o.code, 0) << profile << "\n" << o.out << o.err;
    const std::vector<JsonValue> events = JsonLines(o.out);
    ASSERT_FALSE(events.empty()) << profile;
    // The last JSON event is the result. Its head is the one read after the upload, so it shows
    // the new version and the stable flag.
    const JsonValue& result = events.back();
    EXPECT_EQ(result["event"].text, "result") << profile;
    EXPECT_EQ(result["message"].text, "HEX succesfully uploaded") << profile;
    const JsonValue& texts = result["head"]["texts"];
    EXPECT_EQ(texts["time_ver_of_hex"].text, "251201A+") << profile;
    EXPECT_EQ(texts["booting_flag"].text, "Go to run (stable HEX loaded)") << profile;
    EXPECT_EQ(texts["firmware_info"].text, "---CORRECT---") << profile;
  }
}

TEST_F(CliTest, JsonReportsAQuestionAndTheResult) {
  fs::copy_file(kZentor4, tmp_ / "251201A+_Zentor4_C.hex");
  const Outcome o =
      Run({"--json", "--port", "sim:atmega128", "upload", "{tmp}/251201A+_Zentor4_C.hex", "--yes"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<JsonValue> events = JsonLines(o.out);
  ASSERT_FALSE(events.empty());
  int questions = 0;
  // Every event must be one of four kinds, and only the last may be the result.
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string kind = events[i]["event"].text;
    EXPECT_TRUE(kind == "prompt" || kind == "progress" || kind == "question" || kind == "result")
        << kind;
    EXPECT_EQ(kind == "result", i + 1 == events.size()) << "one result, at the end";
    if (kind == "question") {
      ++questions;
      EXPECT_EQ(events[i]["text"].text, kCustomerQuestion);
      // The JSON question carries a cause and a caption besides the text, and records the answer
      // that --yes gave.
      EXPECT_EQ(events[i]["cause"].text, "wrong_customer");
      EXPECT_EQ(events[i]["caption"].text, "Warning");
      EXPECT_EQ(events[i]["answer"].text, "yes");
    }
    if (kind == "progress") {
      // overall_permille must stay within 0..1000.
      EXPECT_GE(events[i]["overall_permille"].number, 0);
      EXPECT_LE(events[i]["overall_permille"].number, 1000);
    }
  }
  EXPECT_EQ(questions, 1);
  const JsonValue& result = events.back();
  EXPECT_EQ(result["exit_code"].number, 0);
  EXPECT_EQ(result["outcome"].text, "success");
  EXPECT_EQ(result["job_result"].number, 0);
  EXPECT_EQ(result["head"]["hardware_key"].number, 0x1042);
  // The head after the upload shows the unit locked and the hardware key 0x1042 that the info row
  // prints for this profile.
  EXPECT_TRUE(result["head"]["locked"].boolean);
  // The link length text carries no tab here, but the processor text must
  // survive the escaping byte for byte.
  EXPECT_EQ(result["head"]["texts"]["processor"].text,
            "0x07 - (Atmel) ATMega128 /pagesize: 256/  (Lock fuse:BLB1=3  BLB0=1   LB=3)"
            "[0-FL]0010_1110  [1-Lock]1100_1100  [2-FE]1111_1111  [3-FH]1100_1000  ");
}

// Under --json even a command-line error gives exactly one line on standard output: a result with
// outcome usage.
TEST_F(CliTest, JsonUsageErrorIsOneResultLine) {
  const Outcome o = Run({"--json", "upload"});
  EXPECT_EQ(o.code, 2);
  const std::vector<JsonValue> events = JsonLines(o.out);
  ASSERT_EQ(events.size(), 1u) << o.out;
  EXPECT_EQ(events[0]["event"].text, "result");
  EXPECT_EQ(events[0]["outcome"].text, "usage");
}

TEST_F(CliTest, QuestionOnATerminal) {
  fs::copy_file(kZentor4, tmp_ / "251201A+_Zentor4_C.hex");
  // "y" accepts and the upload exits 0; "n" declines and exits 5, like the other declined
  // questions.
  for (const auto& [answer, code] : {std::pair<const char*, int>{"y\n", 0}, {"n\n", 5}}) {
    QuietLine terminal;
    ASSERT_FALSE(terminal.Path().empty());
    // The slave becomes the child's standard input, so the tool sees a terminal and asks instead
    // of declining by itself.
    const int slave = open(terminal.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ChildProcess::Options options;
    options.stdinFd = slave;
    auto cli =
        Start({"--port", "sim:atmega128", "upload", "{tmp}/251201A+_Zentor4_C.hex"}, options);
    // The parent's copy of the slave is closed once the child holds its own.
    close(slave);
    // "[y/N]" shows that the tool now waits for an answer. Typing on the master sends two bytes:
    // the letter and the newline.
    ASSERT_TRUE(cli->WaitForErr("[y/N]")) << cli->Err();
    ASSERT_EQ(write(terminal.Master(), answer, 2), 2);
    EXPECT_EQ(cli->Wait(), code) << answer << cli->Err();
  }
}

// The reference bootloaders lie in TESTBL beside the program; a copy of the
// program beside a reference that differs from the unit's bootloader.
TEST_F(CliTest, BootloaderThatDiffersFromItsReference) {
  // A copy of the program finds this TESTBL folder beside itself; the binary in the build folder
  // does not.
  fs::create_directories(tmp_ / "bin" / "TESTBL");
  fs::copy_file(kCli, tmp_ / "bin" / "sparvane-cli");
  // A reference for hardware key 0x1042, the key the atmega128 simulation reports, whose content
  // differs from that unit's bootloader.
  WriteFile(tmp_ / "bin" / "TESTBL" / "0x1042-other.hex", ":0100000000FF\n:00000001FF\n");
  const Outcome o =
      Run({"--port", "sim:atmega128", "info"}, (tmp_ / "bin" / "sparvane-cli").string());
  // Even info, which writes nothing, ends with exit code 9 when the bootloader does not match.
  EXPECT_EQ(o.code, 9) << o.err;
  EXPECT_NE(o.err.find("BOOTLOADER verify FAIL"), std::string::npos) << o.err;
}

TEST_F(CliTest, NoUnitWithinTheWait) {
  QuietLine line;
  ASSERT_FALSE(line.Path().empty());
  // The quiet terminal never answers, so the one-second --wait runs out.
  const Outcome o = Run({"--port", line.Path(), "--wait", "1", "info"});
  EXPECT_EQ(o.code, 4) << o.err;
  // The prompt still comes first, and then the message names the line and the wait, with exit code
  // 4.
  EXPECT_NE(o.err.find(kPrompt), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("No unit answered on " + line.Path() + " within 1 s"), std::string::npos)
      << o.err;
}

// Without --port the tool waits on the settings' port: the prompt says which.
TEST_F(CliTest, PromptNamesTheSettingsPort) {
  QuietLine line;
  ASSERT_FALSE(line.Path().empty());
  fs::create_directories(tmp_ / "config" / "sparvane");
  // ports.ini maps COM7 to the quiet terminal, and the settings choose COM7, so without --port the
  // tool waits there.
  WriteFile(tmp_ / "config" / "sparvane" / "ports.ini", "COM7=" + line.Path() + "\n");
  WriteFile(tmp_ / "config" / "sparvane" / "Sparvane_v2.2.ini", "[BOOTLOADER]\nComPort=7\n");
  // The prompt names the COM name, its path and the settings folder that chose it.
  const std::string named = std::string(kPrompt) + "  (waiting on COM7 (" + line.Path() +
                            "), the ComPort of " + (tmp_ / "config" / "sparvane").string();
  auto cli = Start({"--wait", "1", "info"});
  EXPECT_TRUE(cli->WaitForErr(named)) << cli->Err();
  EXPECT_EQ(cli->Wait(), 4) << cli->Err();

  // In JSON the first event is the prompt, and its port field starts with the COM name and the
  // path.
  const Outcome o = Run({"--json", "--wait", "1", "info"});
  const std::vector<JsonValue> events = JsonLines(o.out);
  ASSERT_FALSE(events.empty()) << o.out;
  EXPECT_EQ(events.front()["event"].text, "prompt");
  EXPECT_EQ(events.front()["text"].text, kPrompt);
  EXPECT_EQ(events.front()["port"].text.rfind("COM7 (" + line.Path() + ")", 0), 0u)
      << events.front()["port"].text;
}

// A simulator that was killed leaves its link behind, and its pseudo-terminal's
// number goes to the next program that opens one.
TEST_F(CliTest, PortsMarksLinksOfEndedSimulators) {
  QuietLine line;  // the terminal that now has the number
  ASSERT_FALSE(line.Path().empty());
  const fs::path old = tmp_ / "old-unit";
  const fs::path live = tmp_ / "live-unit";
  const fs::path gone = tmp_ / "gone-unit";
  // old and live are links to the same terminal; gone points at a path the tool is expected to
  // report as ended too.
  fs::create_symlink(line.Path(), old);
  fs::create_symlink(line.Path(), live);
  fs::create_symlink("/dev/pts/987654", gone);
  // The old link was made an hour before the terminal it now points at.
  const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  // AT_SYMLINK_NOFOLLOW sets the times of the link itself, not of its target. That makes old older
  // than the terminal it points at, which the tool reports as ended; live was made just now and is
  // present.
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), anHourAgo, AT_SYMLINK_NOFOLLOW), 0);
  fs::create_directories(tmp_ / "config" / "sparvane");
  // Three COM names map to the three links, so the ports command lists each one.
  WriteFile(tmp_ / "config" / "sparvane" / "ports.ini",
            "COM5=" + old.string() + "\nCOM6=" + live.string() + "\nCOM7=" + gone.string() + "\n");

  const char* const ended = "(not present: the simulator that made it has ended)";
  Outcome o = Run({"ports"});
  ASSERT_EQ(o.code, 0) << o.err;
  // An ended link is shown with its own path and the note. A live link is shown with the terminal
  // path it resolves to.
  EXPECT_NE(o.out.find("COM5  " + old.string() + "  " + ended), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("COM6  " + line.Path() + "\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("COM7  " + gone.string() + "  " + ended), std::string::npos) << o.out;

  o = Run({"--json", "ports"});
  const std::vector<JsonValue> events = JsonLines(o.out);
  ASSERT_FALSE(events.empty()) << o.out;
  std::map<std::string, const JsonValue*> byName;  // the machine's own ports come too
  // The last event holds the ports list, indexed here by name.
  for (const JsonValue& p : events.back()["ports"].items) byName[p["name"].text] = &p;
  ASSERT_TRUE(byName.count("COM5") && byName.count("COM6")) << o.out;
  EXPECT_TRUE((*byName["COM5"])["ended"].boolean);
  EXPECT_FALSE((*byName["COM5"])["present"].boolean);
  EXPECT_FALSE((*byName["COM6"])["ended"].boolean);
  EXPECT_TRUE((*byName["COM6"])["present"].boolean);

  // Nor is the terminal behind such a link opened as a unit's line.
  for (const std::string& port : {std::string("COM5"), old.string()}) {
    // Both the COM name and the link's own path are refused with exit code 3 and the "has ended"
    // message.
    o = Run({"--port", port, "--wait", "1", "info"});
    EXPECT_EQ(o.code, 3) << port << o.err;
    EXPECT_NE(o.err.find("has ended"), std::string::npos) << port << o.err;
  }
}

TEST_F(CliTest, PortHeldByAnotherProgram) {
  QuietLine line;
  ASSERT_FALSE(line.Path().empty());
  // A second open of the same terminal, through the serial port class, makes the tool report the
  // port busy with exit code 3.
  PosixSerialPort holder;
  ASSERT_EQ(holder.Open(line.Path(), 57600), 0) << holder.ErrorText();
  const Outcome o = Run({"--port", line.Path(), "--wait", "1", "info"});
  EXPECT_EQ(o.code, 3) << o.err;
  EXPECT_NE(o.err.find("busy"), std::string::npos) << o.err;
}

// The README's main job on a unit that keeps its memories: look, refuse,
// upload with a note, look again; then the service functions on the same unit.
TEST_F(CliTest, UnitOnAPseudoTerminal) {
  // Download and ee-write further down need the service level.
  GiveServiceLevel();
  // The unit's memories are files under the test folder, so the test can read its flash and EEPROM
  // directly.
  PtyUnit unit(*this, tmp_, "atmega128", {}, env_);

  Outcome o = unit.Run({"info"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Time/Ver of HEX:     240314C+"), std::string::npos) << o.out;

  // A declined question writes nothing: the unit reports its old firmware,
  // and its flash is as it was.
  fs::copy_file(kZentor4, tmp_ / "251201A+_Zentor4_C.hex");
  // A snapshot of the flash, so the declined upload can be shown to have written nothing.
  const std::string flashBefore = ReadFile(unit.State() / "flash.bin");
  ASSERT_FALSE(flashBefore.empty());
  // Without a terminal and without --yes, the customer question counts as No, giving exit code 5.
  o = unit.Run({"upload", "{tmp}/251201A+_Zentor4_C.hex"});
  EXPECT_EQ(o.code, 5) << o.err;
  o = unit.Run({"info"});
  EXPECT_NE(o.out.find("Go to run (stable HEX loaded)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("240314C+"), std::string::npos) << o.out;
  EXPECT_EQ(ReadFile(unit.State() / "flash.bin"), flashBefore);

  // The COM number of the registry names the same unit.
  ASSERT_FALSE(unit.ComName().empty()) << unit.Sim().Out();
  // A tab, quotes, a backslash and the lone byte 0xE4, which is not valid UTF-8, all to test the
  // note through the JSON escaping.
  const std::string note = "tab\there \"quoted\" back\\slash \xE4";
  // Started on the COM name from the registry instead of the link, to prove that both reach the
  // same unit.
  auto cli = unit.Start({"upload", kZentor4, "--note", note, "--yes"}, unit.ComName());
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();

  o = unit.Run({"--json", "info"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<JsonValue> events = JsonLines(o.out);
  ASSERT_FALSE(events.empty());
  const JsonValue& texts = events.back()["head"]["texts"];
  EXPECT_EQ(texts["time_ver_of_hex"].text, "251201A+");
  // A byte that is not UTF-8 reads as the code point of its value.
  EXPECT_EQ(texts["note"].text, "tab\there \"quoted\" back\\slash \xC3\xA4");

  // The flash read back holds the sample firmware.
  o = unit.Run({"download", "{tmp}/back.hex"});
  ASSERT_EQ(o.code, 0) << o.err;
  // 0x20000-byte buffers. Only the first 0x1800 bytes are compared: the range 0x000000-0x0017FF
  // that hex-info reports for the sample.
  THexFile back(0x20000);
  THexFile sample(0x20000);
  ASSERT_EQ(back.LoadHex((tmp_ / "back.hex").string()), 0) << back.hexError;
  ASSERT_EQ(sample.LoadHex(kZentor4), 0) << sample.hexError;
  EXPECT_TRUE(std::equal(sample.data.begin(), sample.data.begin() + 0x1800, back.data.begin()));

  // EEPROM bytes written land in the unit's EEPROM.
  WriteFile(tmp_ / "ee.bin", "\x11\x22\x33\x44\x55");
  // 0x3E to 0x41 inclusive is four bytes, so only four of the five bytes in the file are written.
  o = unit.Run({"ee-write", "0x3E", "0x41", "{tmp}/ee.bin"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The simulator saves its memories just after it answered.
  std::string eeprom;
  EXPECT_TRUE(WaitUntil([&] {
    eeprom = ReadFile(unit.State() / "eeprom.bin");
    // The wait ends once the file reaches past 0x42 and the four bytes are in place.
    return eeprom.size() > 0x42 && eeprom.substr(0x3E, 4) == "\x11\x22\x33\x44";
  })) << "EEPROM bytes 0x3E.. not written";
  ASSERT_GT(eeprom.size(), 0x42u);
  EXPECT_EQ(static_cast<uint8_t>(eeprom[0x42]), 0xFF) << "the range ends at TO";
}

TEST_F(CliTest, ProgressOfAnUploadInJson) {
  // The slow writes let the upload run long enough to send several progress events.
  PtyUnit unit(*this, tmp_, "atmega128", {"--fault", "slow-write=2"}, env_);
  const Outcome o = unit.Run({"--json", "upload", kZentor4});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<JsonValue> events = JsonLines(o.out);
  const std::vector<std::string> order = {
      "Read Head",          "Load HEX",       "Lock sign of BOOT", "Uploading firmware",
      "Veryfying firmware", "LOCK processor", "Finish BOOT"};
  // The upload job's events, after the head read that precedes it.
  size_t uploadStart = 0;
  // Any of the first three upload phases may be the first one seen, so each marks the start.
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]["phase"].text == "Load HEX" || events[i]["phase"].text == "Lock sign of BOOT" ||
        events[i]["phase"].text == "Uploading firmware") {
      uploadStart = i;
      break;
    }
  }
  // An uploadStart above 0 also proves that an event, the first head read, came before it.
  ASSERT_GT(uploadStart, 0u) << o.out;
  size_t rank = 0;
  double overall = 0;
  bool uploading = false;
  // Stopping at i + 1 < size leaves out the final result event.
  for (size_t i = uploadStart; i + 1 < events.size(); ++i) {
    const std::string phase = events[i]["phase"].text;
    if (phase == "Read Head") break;  // the head read that follows the upload
    auto at = std::find(order.begin(), order.end(), phase);
    ASSERT_NE(at, order.end()) << phase;
    const size_t r = static_cast<size_t>(at - order.begin());
    // Phases may repeat but never go back to an earlier rank, and overall_permille never
    // decreases.
    EXPECT_GE(r, rank) << "phases in order: " << phase;
    rank = r;
    EXPECT_GE(events[i]["overall_permille"].number, overall) << phase;
    overall = events[i]["overall_permille"].number;
    uploading = uploading || phase == "Uploading firmware";
  }
  // The firmware phase must have been seen at least once.
  EXPECT_TRUE(uploading) << o.out;
  EXPECT_EQ(events.back()["exit_code"].number, 0);
}

// Without a terminal every phase of the upload gets its line, however short;
// in JSON each its event, and the overall progress never goes back.
TEST_F(CliTest, EveryPhaseIsReported) {
  const std::vector<std::string> phases = {
      "Read Head",          "Load HEX",       "Lock sign of BOOT", "Uploading firmware",
      "Veryfying firmware", "LOCK processor", "Finish BOOT",       "Read Head"};
  Outcome o = Run({"--port", "sim:atmega128", "upload", kZentor4});
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<std::string> lines;
  std::istringstream err(o.err);
  // Only lines that are exactly a phase name count; every other line of standard error is skipped.
  for (std::string line; std::getline(err, line);) {
    if (std::find(phases.begin(), phases.end(), line) != phases.end()) lines.push_back(line);
  }
  // The head read before the checks, then the upload's phases and the head read after it.
  ASSERT_FALSE(lines.empty()) << o.err;
  // Skipping the first element drops the head read before the checks.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), phases) << o.err;

  o = Run({"--json", "--port", "sim:atmega128", "upload", kZentor4});
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<std::string> events;
  double overall = 0;
  for (const JsonValue& e : JsonLines(o.out)) {
    if (e["event"].text != "progress") continue;
    // Events of the same phase in a row collapse into one entry, so the list records changes of
    // phase.
    if (events.empty() || events.back() != e["phase"].text) events.push_back(e["phase"].text);
    EXPECT_GE(e["overall_permille"].number, overall) << e["phase"].text;
    overall = e["overall_permille"].number;
  }
  // The two head reads before the upload's Load HEX read as one phase here.
  EXPECT_EQ(events, phases) << o.out;
}

// A reader that goes away (... | head) ends neither the upload nor the tool
// before the unit has its closing commands.
TEST_F(CliTest, ClosedOutputDoesNotStopTheUpload) {
  PtyUnit unit(*this, tmp_, "atmega128", {"--fault", "slow-write=5"}, env_);
  auto cli = unit.Start({"--json", "upload", kZentor4});
  // The output is closed while the upload is running, so the tool goes on writing JSON into a pipe
  // with no reader. The child starts with SIGPIPE at its default action, so staying alive is up to
  // the tool.
  ASSERT_TRUE(cli->WaitForOut("Uploading firmware")) << cli->Out() << cli->Err();
  cli->CloseOut();
  // The tool still exits 0, and the info run shows the new version with the stable flag.
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();

  const Outcome o = unit.Run({"info"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Go to run (stable HEX loaded)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Time/Ver of HEX:     251201A+"), std::string::npos) << o.out;
}

TEST_F(CliTest, CtrlCStopsAnUploadCleanly) {
  PtyUnit unit(*this, tmp_, "atmega128", {"--fault", "slow-write=20"}, env_);
  auto cli = unit.Start({"upload", kZentor4});
  // SIGINT is sent only once the firmware upload is running.
  ASSERT_TRUE(cli->WaitForErr("Uploading firmware")) << cli->Err();
  cli->Signal(SIGINT);
  EXPECT_EQ(cli->Wait(std::chrono::seconds(30)), 130) << cli->Err();
  // The Ctrl-C notice and "Running process broken" must both appear.
  EXPECT_NE(cli->Err().find("Stopped by Ctrl-C"), std::string::npos) << cli->Err();
  EXPECT_NE(cli->Err().find("Running process broken"), std::string::npos) << cli->Err();

  // The unit lost its stable sign and stays in its bootloader, ready for the next try.
  const Outcome o = unit.Run({"info"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Stay in boot (no stable HEX)"), std::string::npos) << o.out;
}

// A FIFO holds hex-info while nothing or only part of a file came; Ctrl-C and
// SIGTERM end the wait with the interrupt's exit code.
TEST_F(CliTest, SignalEndsTheLoadOfAFifo) {
  struct Case {
    int signal;
    const char* partial;  // written and held open; nullptr: no writer at all
    const char* message;
  };
  const Case cases[] = {
      {SIGINT, nullptr, "Stopped by Ctrl-C"},
      {SIGTERM, nullptr, "Stopped by SIGTERM"},
      {SIGINT, ":0100000011EE\n:0100", "Stopped by Ctrl-C"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case has its own FIFO: in0.hex, in1.hex, in2.hex.
    const fs::path fifo = tmp_ / ("in" + std::to_string(n++) + ".hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto cli = Start({"hex-info", fifo.string()});
    // The signal is sent only once the tool holds the FIFO open, so it meets the wait on the FIFO
    // and not the start-up.
    ASSERT_TRUE(WaitUntil([&] { return cli->HoldsOpen(fifo); }));
    int writer = -1;
    if (c.partial) {
      // The tool looks at the file once before it loads it: a writer that met
      // that look finds the reader gone (EPIPE) and opens again for the load.
      for (int tries = 0; tries < 5 && writer < 0; ++tries) {
        writer = open(fifo.c_str(), O_WRONLY);
        // SIGPIPE is ignored in this test process, so a write to a FIFO without a reader fails
        // with EPIPE instead of ending the test. A writer is kept only when every byte went in.
        if (write(writer, c.partial, strlen(c.partial)) == ssize_t(strlen(c.partial))) break;
        close(writer);
        writer = -1;
      }
      // After five failed tries, errno explains the last one.
      ASSERT_GE(writer, 0) << strerror(errno);
    }
    cli->Signal(c.signal);
#ifdef SPARVANE_THREAD_SANITIZER
    // That sanitizer holds a signal back for its next intercepted call and now
    // and then never hands it on (the tool's handler is not run); the other
    // builds prove that one signal is enough.
    for (int again = 0; again < 5; ++again) {
      // A condition that never holds just pumps output for up to 5 s, or until both of the child's
      // pipes have closed.
      cli->WaitFor([] { return false; }, std::chrono::seconds(5));
      if (!cli->Running()) break;
      cli->Signal(c.signal);
    }
#endif
    EXPECT_EQ(cli->Wait(std::chrono::seconds(30)), 130) << cli->Err();
    EXPECT_NE(cli->Err().find(c.message), std::string::npos) << cli->Err();
    // The writer stays open until the tool has ended, so the load never sees end of file, only the
    // signal.
    if (writer >= 0) close(writer);
  }
}

TEST_F(CliTest, HexInfoOfUnusualFiles) {
  // An S0 header with control characters, Intel HEX data above 1 MiB, a bad checksum.
  WriteFile(tmp_ / "header.s19", "S0080000410A1B5C43F2\nS10400000AF1\nS9030000FC\n");
  // 0x100010 bytes, so that 0x100004 and 0x100005 lie at 1 MiB (0x100000) or above; those two
  // bytes are the ones reported as skipped.
  THexFile big(0x100010);
  big.data[0] = 1;
  big.data[0x100004] = 2;
  big.data[0x100005] = 3;
  ASSERT_EQ(big.StoreHex((tmp_ / "big.hex").string()), 0);
  // A HEX file the tool rejects for its record checksum, with the sum and the expected byte
  // spelled out.
  WriteFile(tmp_ / "bad.hex", ":0100000011EF\n:00000001FF\n");
  struct Case {
    std::string file;
    int code;
    std::string text;  // in the output (success) or the errors
  };
  // The header's control characters come out as \xNN escapes. /dev/zero never yields an end
  // record, so the tool gives up after its first 64 MiB.
  const Case cases[] = {
      {"header.s19", 0, "Header:              A\\x0A\\x1B\\x5CC\n"},
      {"big.hex", 0, "Skipped:             2 bytes of Intel HEX data at 1 MiB and above"},
      {"bad.hex", 6,
       "HEX lodaing - failed...\n  LoadHex: Checksum error (line:1) !\n  " +
           (tmp_ / "bad.hex").string() + ": record sum 0x01, checksum byte should be 0xEE\n"},
      {"/dev/zero", 6,
       "LoadHex: Fail access to file !\n  /dev/zero: not a regular file, and no end record in "
       "its first 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Absolute paths are used as given; other names are taken from the test folder.
    const Outcome o = Run({"hex-info", c.file[0] == '/' ? c.file : (tmp_ / c.file).string()});
    EXPECT_EQ(o.code, c.code) << o.err;
    // A success's text is searched on standard output, a failure's on standard error.
    const std::string& where = c.code == 0 ? o.out : o.err;
    EXPECT_NE(where.find(c.text), std::string::npos) << where;
  }
}

TEST_F(CliTest, PortVanishingDuringAnUpload) {
  PtyUnit unit(*this, tmp_, "atmega128", {"--fault", "slow-write=20"}, env_);
  auto cli = unit.Start({"upload", kZentor4});
  ASSERT_TRUE(cli->WaitForErr("Uploading firmware")) << cli->Err();
  unit.Sim().Signal(SIGKILL);  // the line goes with the process
  // Killing the simulator ends the line under the running upload; the tool exits with 7 and a
  // message saying the port vanished.
  EXPECT_EQ(cli->Wait(std::chrono::seconds(30)), 7) << cli->Err();
  EXPECT_NE(cli->Err().find("vanished"), std::string::npos) << cli->Err();
}

}  // namespace
}  // namespace sparvane
