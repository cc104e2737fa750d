// sparvane-cli with several ports at once: units on pseudo-terminals
// (sparvane-sim with its memories in files) and simulated units in the tool.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/cli_fixture.h"
#include "app/cli_process.h"
#include "app/pty_sim.h"
#include "kept_records.h"
#include "wait_until.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Differences;
using testing::IntelHexBytes;
using testing::JsonLines;
using testing::JsonValue;
using testing::kCli;
using testing::kExamples;
using testing::kPrompt;
using testing::kZentor4;

// The Zentor2C example image, uploaded to the ATmega328 simulators in the dead-cell and Ctrl-C
// tests.
const std::string kZentor2C = kExamples + "/251201A+_Zentor2C_sim.hex";

// The line of `text` that starts with `start`, or "".
std::string LineStarting(const std::string& text, const std::string& start) {
  // Returns the first matching line without its newline. rfind(start, 0) matches only at position
  // 0, so the prefix found later in a line does not count. Callers compare whole expected lines
  // against this, so a missing line shows up as "" in the failure message.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

using CliGangTest = testing::CliFixture;

// An ATmega328 on a pseudo-terminal, switched on until the tool reads its head.
class SimUnit : public testing::PtySim {
 public:
  // Each unit gets its link at dir/name and its saved memories in dir/name-state, so several units
  // share the test's folder without clashing. The fixture's environment is handed on unchanged.
  SimUnit(const fs::path& dir, const std::string& name, const std::vector<std::string>& faults,
          const std::map<std::string, std::string>& env)
      : PtySim(dir / name, dir / (name + "-state"), "atmega328", FaultArgs(faults), env) {}

  // Keeps the unit switched on until the tool reaches this unit's head read. That is seen either
  // as "LINK: Read Head" on standard error or as a JSON event with this port and that phase on
  // standard output. The port in both patterns keeps another unit's progress from ending this
  // unit's wait.
  bool SwitchOnFor(ChildProcess& cli) {
    return SwitchOnUntil(cli, [&] {
      return cli.Err().find(Link() + ": Read Head") != std::string::npos ||
             cli.Out().find("\"port\":\"" + Link() + "\",\"phase\":\"Read Head\"") !=
                 std::string::npos;
    });
  }

 private:
  // Turns each fault into a "--fault NAME" pair, in the given order; no faults gives no arguments.
  static std::vector<std::string> FaultArgs(const std::vector<std::string>& faults) {
    std::vector<std::string> args;
    for (const std::string& f : faults) args.insert(args.end(), {"--fault", f});
    return args;
  }
};

// Four fixtures: one unit's flash has a cell that takes no writes, one adapter
// is unplugged during the upload; the other two are programmed, byte for byte.
TEST_F(CliGangTest, FourUnitsOneFailingOneUnplugged) {
  // Bytes of the file keyed by address. They drive both the choice of the dead cell and the
  // byte-by-byte comparison of the good units' flash.
  const std::map<uint32_t, uint8_t> image = IntelHexBytes(kZentor2C);
  ASSERT_FALSE(image.empty());
  // A programmed byte past the first pages, so that the dead cell is in the image.
  uint32_t deadCell = 0;
  // The map iterates in address order, so this takes the lowest address at or above 0x100 whose
  // byte is not 0xFF. A dead cell that ends up holding 0xFF, as checked at the end, would go
  // unnoticed where the image itself has 0xFF. If no such byte exists, deadCell stays 0 and the
  // assertion below stops the test.
  for (const auto& [at, value] : image) {
    if (at >= 0x100 && value != 0xFF) {
      deadCell = at;
      break;
    }
  }
  ASSERT_NE(deadCell, 0u);

  // Two units without faults, one whose chosen flash cell takes no writes, and one slowed so that
  // its upload is still running when its simulator is killed.
  SimUnit good1(tmp_, "unit-1", {}, env_);
  SimUnit good2(tmp_, "unit-2", {}, env_);
  SimUnit failing(tmp_, "unit-3", {"dead-cell=" + std::to_string(deadCell)}, env_);
  SimUnit unplugged(tmp_, "unit-4", {"slow-write=20"}, env_);
  SimUnit* units[] = {&good1, &good2, &failing, &unplugged};

  // Ports come from repeated --port options and from a comma list in --ports; all four must become
  // units of the same run.
  auto cli = Start({"--port", good1.Link(), "--ports", good2.Link() + "," + failing.Link(),
                    "--port", unplugged.Link(), "upload", kZentor2C});
  // Before any unit is switched on, the tool shows the power-on prompt once for each unit, naming
  // that unit's link.
  for (SimUnit* u : units) {
    EXPECT_TRUE(cli->WaitForErr(u->Link() + ": " + kPrompt + "  (waiting on " + u->Link() + ")"))
        << cli->Err();
  }
  // Switched on in another order than the ports were given.
  for (SimUnit* u : {&unplugged, &failing, &good2, &good1}) {
    // Each SwitchOnFor waits for that unit's own head read, so the tool must serve each unit as it
    // answers, whatever the order of the command line.
    EXPECT_TRUE(u->SwitchOnFor(*cli)) << u->Link() << "\n" << cli->Err();
  }
  // The kill must come only once the upload is under way, so that the failure is a vanished port
  // and not a unit that never answered.
  ASSERT_TRUE(cli->WaitForErr(unplugged.Link() + ": Uploading firmware")) << cli->Err();
  unplugged.Sim().Signal(SIGKILL);  // the line goes with the process
  // One unit failed on verify and one on communication; the run's code is the one the summary line
  // below ties to verify.
  EXPECT_EQ(cli->Wait(), 8) << cli->Out() << cli->Err();

  // Successful units report on standard output. The line's start and its HEX version are checked;
  // the serial in between is left open.
  for (SimUnit* u : {&good1, &good2}) {
    const std::string line = LineStarting(cli->Out(), u->Link() + ": ");
    EXPECT_EQ(line.rfind(u->Link() + ": success - HEX succesfully uploaded [Zentor2 CAL, "
                                     "---CORRECT---, serial ",
                         0),
              0u)
        << cli->Out();
    EXPECT_NE(line.find(", HEX 251201A+]"), std::string::npos) << line;
    // The simulator saves its memories just after it answered.
    std::vector<uint32_t> wrong;
    // WaitUntil retries until the flash file matches the image. wrong keeps the last list of
    // differing addresses for the failure message.
    EXPECT_TRUE(WaitUntil([&] {
      wrong = Differences(u->Flash(), image);
      return wrong.empty();
    })) << u->Link()
        << ": " << wrong.size() << " bytes differ from the file, the first at " << wrong.front();
  }
  // Failures go to standard error. The failing unit's line still carries the unit's old HEX
  // version 240314C+, not the version of the uploaded file.
  EXPECT_EQ(LineStarting(cli->Err(), failing.Link() + ": verify"),
            failing.Link() +
                ": verify - Verifying - doesn't match (repeatly), UNFINISHED... "
                "[Zentor2 CAL, ---CORRECT---, serial 240314-093412-0015a, HEX 240314C+]")
      << cli->Err();
  // The message names the vanished port and says that the job was stopped.
  EXPECT_EQ(LineStarting(cli->Err(), unplugged.Link() + ": communication"),
            unplugged.Link() + ": communication - Port " + unplugged.Link() +
                " vanished: the device was unplugged or its other side closed; the job was "
                "stopped [Zentor2 CAL, ---CORRECT---, serial 240314-093412-0015a, HEX 240314C+]")
      << cli->Err();
  // The summary counts the units, the successes and the failures, and names the run's exit code
  // with its kind.
  EXPECT_EQ(LineStarting(cli->Err(), "4 units"),
            "4 units: 2 succeeded, 2 failed; exit code 8 (verify)")
      << cli->Err();
  // Each unit reported its result once, and nothing else came to standard output.
  std::istringstream out(cli->Out());
  // Only the two successes reach standard output; the failures and the summary were all found on
  // standard error.
  int lines = 0;
  for (std::string line; std::getline(out, line);) ++lines;
  EXPECT_EQ(lines, 2) << cli->Out();
  // After the failed upload, the dead cell still holds 0xFF.
  EXPECT_EQ(static_cast<uint8_t>(failing.Flash().at(deadCell)), 0xFF);
  // Each unit kept its own programming record, with its own outcome.
  std::map<std::string, std::string> kinds;
  // Failure kinds are appended per port, so a unit with two records would show a doubled kind and
  // fail the comparison below.
  for (const ProgrammingRecord& r : testing::KeptRecords(tmp_ / "data"))
    kinds[r.port] += r.failureKind;
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{good1.Link(), "ok"},
                                                       {good2.Link(), "ok"},
                                                       {failing.Link(), "verify"},
                                                       {unplugged.Link(), "communication"}}));
}

// One row of the gang CommandLines table: the arguments, the expected exit code, whole lines
// expected on standard output and fragments expected on standard error.
struct GangCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::vector<std::string> out = {};  // each a line of standard output
  std::vector<std::string> err = {};  // each appears in standard error
};

TEST_F(CliGangTest, CommandLines) {
  // Uploading this copy raises the customer-subversion question that the example under its own
  // name does not, as the single-unit tests also show.
  fs::copy_file(kZentor4, tmp_ / "251201A+_Zentor4_C.hex");
  const std::string customerC = (tmp_ / "251201A+_Zentor4_C.hex").string();
  // What each unit reports when the question cannot be put: with several units and no --yes it
  // counts as No, and nothing is written.
  const char* const question =
      "refused - Customer subversion of HEX doesn't correspond HW customer subversion !!!; "
      "Program anyway ???: not asked: several units at once, and no --yes; nothing was written";
  // The start of a success line after the port; the serial and version that follow are not
  // checked.
  const std::string uploaded = ": success - HEX succesfully uploaded [Zentor4, ---CORRECT---, ";
  // sim: ports run inside the tool's process, so these rows need no simulator. The first row also
  // checks that a unit still waiting shows its prompt on standard error.
  const GangCase cases[] = {
      {"info of three units",
       {"--ports", "sim:atmega128,sim:samc21", "--port", "sim:atmega128-empty", "info"},
       0,
       {"sim:atmega128: success [Zentor4, ---CORRECT---, serial 240314-093412-0015a, HEX "
        "240314C+]",
        "sim:samc21: success [Zentor8, ---CORRECT---, serial 240314-093412-0015a, HEX 240314C+]",
        "sim:atmega128-empty: success [Zentor4, ---EMPTY---]", "3 units: 3 succeeded"},
       {"sim:samc21: Power off/on the ignition !  (waiting on sim:samc21)"}},
      {"questions count as No for each unit",
       {"--port", "sim:atmega128", "--port", "sim:atmega-unknown", "upload", customerC},
       5,
       {},
       {std::string("sim:atmega128: ") + question, std::string("sim:atmega-unknown: ") + question,
        "2 units: 0 succeeded, 2 failed; exit code 5 (refused)"}},
      {"--yes answers them for all",
       {"--port", "sim:atmega128", "--port", "sim:atmega-unknown", "upload", customerC, "--yes"},
       0,
       {},
       {"sim:atmega128: Warning: Customer subversion of HEX doesn't correspond HW customer "
        "subversion !!!\nsim:atmega128: Program anyway ???\nsim:atmega128: -> Yes (--yes)"}},
      {"a refusal is the refused unit's only",
       {"--port", "sim:atmega128", "--port", "sim:atmega128-empty", "upload", kZentor4},
       5,
       {},
       {"sim:atmega128-empty: refused - Ignition NOT Locked, programming disabled !: nothing was "
        "written",
        "2 units: 1 succeeded, 1 failed; exit code 5 (refused)"}},
      {"the file is checked once, before any port",
       {"--ports", "sim:atmega128,sim:samc21", "upload", "/nonexistent/x.hex"},
       6,
       {},
       {"Can't open file !"}},
      {"a port given twice",
       {"--port", "sim:atmega128", "--ports", "sim:samc21,sim:atmega128", "info"},
       2,
       {},
       {"Port sim:atmega128 is given twice"}},
      {"several ports for another command",
       {"--ports", "sim:atmega128,sim:samc21", "download", "x.hex"},
       2,
       {},
       {"Several ports are for upload, info and auto only"}},
  };
  for (const GangCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto cli = Start(c.args);
    EXPECT_EQ(cli->Wait(), c.code) << cli->Out() << cli->Err();
    for (const std::string& line : c.out)
      EXPECT_NE(("\n" + cli->Out()).find("\n" + line + "\n"), std::string::npos) << cli->Out();
    for (const std::string& text : c.err)
      EXPECT_NE(cli->Err().find(text), std::string::npos) << text << "\n" << cli->Err();
  }
  // The --yes case: both uploaded.
  auto cli = Start({"--ports", "sim:atmega128,sim:atmega-unknown", "upload", customerC, "--yes"});
  // The --yes row checked only standard error; this run with --ports checks that both units really
  // report an upload on standard output.
  EXPECT_EQ(cli->Wait(), 0) << cli->Err();
  for (const char* port : {"sim:atmega128", "sim:atmega-unknown"})
    EXPECT_EQ(LineStarting(cli->Out(), port).rfind(port + uploaded, 0), 0u) << cli->Out();
}

TEST_F(CliGangTest, JsonHasARecordPerUnitAndASummary) {
  // Three units: one that uploads, an unknown sim profile that fails as a usage error, and an
  // empty unit that refuses. The run exits with the refused code 5.
  auto cli = Start({"--json", "--ports", "sim:atmega128,sim:nosuch,sim:samc21-empty", "upload",
                    kZentor4, "--yes"});
  EXPECT_EQ(cli->Wait(), 5) << cli->Out() << cli->Err();
  const std::vector<JsonValue> events = JsonLines(cli->Out());
  ASSERT_FALSE(events.empty());
  std::map<std::string, const JsonValue*> results;
  // Every event but the last must name its unit; the last is the summary, which is checked
  // separately. Results are collected by port, and a second result for the same port fails.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_NE(events[i]["port"].text, "") << "every event names its unit";
    if (events[i]["event"].text == "result") {
      EXPECT_EQ(results.count(events[i]["port"].text), 0u) << "one result a unit";
      results[events[i]["port"].text] = &events[i];
    }
  }
  ASSERT_EQ(results.size(), 3u) << cli->Out();
  EXPECT_EQ((*results["sim:atmega128"])["outcome"].text, "success");
  EXPECT_EQ((*results["sim:atmega128"])["serial"].text, "5a010c22090e0318");
  EXPECT_EQ((*results["sim:atmega128"])["head"]["texts"]["time_ver_of_hex"].text, "251201A+");
  // The unknown profile still gets a result, with outcome usage and no serial, while the other
  // units run on.
  EXPECT_EQ((*results["sim:nosuch"])["outcome"].text, "usage");
  EXPECT_EQ((*results["sim:nosuch"])["serial"].text, "");
  EXPECT_EQ((*results["sim:samc21-empty"])["outcome"].text, "refused");

  // The summary comes last. Its results array keeps the order in which the ports were given, and
  // the unknown unit has its own exit code 2 there.
  const JsonValue& summary = events.back();
  EXPECT_EQ(summary["event"].text, "summary");
  EXPECT_EQ(summary["command"].text, "upload");
  EXPECT_EQ(summary["exit_code"].number, 5);
  EXPECT_EQ(summary["outcome"].text, "refused");
  EXPECT_EQ(summary["units"].number, 3);
  EXPECT_EQ(summary["succeeded"].number, 1);
  ASSERT_EQ(summary["results"].items.size(), 3u);
  EXPECT_EQ(summary["results"].items[0]["port"].text, "sim:atmega128");
  EXPECT_EQ(summary["results"].items[0]["serial"].text, "5a010c22090e0318");
  EXPECT_EQ(summary["results"].items[1]["exit_code"].number, 2);
  EXPECT_EQ(summary["results"].items[2]["outcome"].text, "refused");
}

// Ctrl-C stops every unit, each with its closing commands: both stay in their
// bootloaders, ready for the next try.
TEST_F(CliGangTest, CtrlCStopsEveryUnit) {
  // Both units are slowed so that both uploads are still running when SIGINT arrives.
  SimUnit a(tmp_, "unit-a", {"slow-write=20"}, env_);
  SimUnit b(tmp_, "unit-b", {"slow-write=20"}, env_);
  auto cli = Start({"--ports", a.Link() + "," + b.Link(), "upload", kZentor2C});
  for (SimUnit* u : {&a, &b}) ASSERT_TRUE(cli->WaitForErr(u->Link() + ": " + kPrompt));
  // The units are switched on in the reverse order of the ports.
  for (SimUnit* u : {&b, &a}) ASSERT_TRUE(u->SwitchOnFor(*cli)) << cli->Err();
  for (SimUnit* u : {&a, &b}) ASSERT_TRUE(cli->WaitForErr(u->Link() + ": Uploading firmware"));
  // Only the tool gets SIGINT; both simulators keep running and answer the closing commands.
  cli->Signal(SIGINT);
  // The tool must close both units and end within 30 s with the interrupt's exit code.
  EXPECT_EQ(cli->Wait(std::chrono::seconds(30)), 130) << cli->Err();
  for (SimUnit* u : {&a, &b}) {
    // Each unit needs its own stopped line that also says "Running process broken", so both units
    // were closed, not only the first.
    const std::string line = LineStarting(cli->Err(), u->Link() + ": stopped - Stopped by Ctrl-C");
    EXPECT_NE(line.find("Running process broken"), std::string::npos) << cli->Err();
  }

  // A second run, in JSON, reads both heads; this proves that the units still answer after the
  // interrupted upload.
  auto info = Start({"--json", "--ports", a.Link() + "," + b.Link(), "info"});
  for (SimUnit* u : {&a, &b}) {
    // The JSON prompt event of each unit is awaited before that unit is switched on, as the text
    // prompt is in the other runs.
    ASSERT_TRUE(info->WaitForOut("\"port\":\"" + u->Link() + "\",\"text\":\"" + kPrompt))
        << info->Out();
  }
  for (SimUnit* u : {&a, &b}) ASSERT_TRUE(u->SwitchOnFor(*info)) << info->Err();
  EXPECT_EQ(info->Wait(), 0) << info->Err();
  int results = 0;
  for (const JsonValue& e : JsonLines(info->Out())) {
    if (e["event"].text != "result") continue;
    ++results;
    // The booting flag in each head shows that the interrupted upload left no stable HEX.
    EXPECT_EQ(e["head"]["texts"]["booting_flag"].text, "Stay in boot (no stable HEX)")
        << e["port"].text;
  }
  EXPECT_EQ(results, 2) << info->Out();
}

}  // namespace
}  // namespace sparvane
