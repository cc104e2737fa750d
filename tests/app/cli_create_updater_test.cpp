// sparvane-cli create-updater as a build script runs it: from a marked copy of
// a program, the updater beside the firmware, and the same texts as the window
// with an exit code on every refusal. A copy of sparvane-sim stands in for the
// window program: what is copied is any executable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli_exit_codes.h"
#include "app/cli_process.h"
#include "app/json_reader.h"
#include "files/ridid.h"
#include "temp_dir.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// Both directories come from compile definitions, so the test runs against the built programs and
// the source tree.
const std::string kCli = SPARVANE_BINARY_DIR "/sparvane-cli";
const std::string kSim = SPARVANE_BINARY_DIR "/sparvane-sim";
const std::string kExample = SPARVANE_SOURCE_DIR "/examples/251201A+_Zentor4_sim.hex";

struct Outcome {
  // Stays -1 until Wait returns.
  int code = -1;
  std::string out;
  std::string err;
};

Outcome RunProgram(const std::vector<std::string>& argv) {
  ChildProcess child(argv, {});
  // A start failure is only an expectation, so the outcome is still read and the test goes on.
  EXPECT_TRUE(child.Started());
  Outcome o;
  o.code = child.Wait();
  o.out = child.Out();
  o.err = child.Err();
  return o;
}

class CliCreateUpdater : public ::testing::Test {
 protected:
  // Each test gets a fresh directory. The program copy carries the build mark "240301a", and the
  // firmware carries a name that passes FirmwareNameHasMark (score 15).
  void SetUp() override {
    fs::copy_file(kSim, Program());
    fs::copy_file(kExample, Firmware());
  }
  std::string Program() const { return dir.File("240301a_sparvane"); }
  std::string Firmware() const { return dir.File("230115b_Zentor4_sim.hex"); }
  // UpdaterOutputPath replaces ".hex" in the firmware's name with "_uploader.exe".
  std::string Output() const { return dir.File("230115b_Zentor4_sim_uploader.exe"); }

  testing::TempDir dir;
};

TEST_F(CliCreateUpdater, MakesARunnableUpdaterAndNamesTheKeys) {
  const Outcome o = RunProgram({kCli, "create-updater", Firmware(), "--from", Program()});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Accepted keys:  0x1042(Zentor4)\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("UPLOADER succesfully created"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(Output()), std::string::npos) << o.out;

  // The updater gets the source program's permission bits.
  EXPECT_EQ(fs::status(Output()).permissions(), fs::status(Program()).permissions());
  CRidid package;
  ASSERT_EQ(package.Open(Output(), true), 0);
  ASSERT_EQ(package.root.Count(), 2);
  // The second entry is named from the program's build mark, so MarkerBuildMark reads "240301a"
  // back from it.
  EXPECT_EQ(package.root.table[1].Name(), "240301a_ZIR.exe");
  // The package behind it does not stop the copy from running.
  const Outcome run = RunProgram({Output(), "--list-profiles"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("atmega128"), std::string::npos);
}

TEST_F(CliCreateUpdater, JsonNamesTheUpdater) {
  const Outcome o = RunProgram({kCli, "--json", "create-updater", Firmware(), "--from", Program()});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto result = testing::JsonReader::Parse(o.out);
  ASSERT_TRUE(result) << o.out;
  EXPECT_EQ((*result)["output"].text, Output());
  EXPECT_EQ((*result)["build_mark"].text, "240301a");
  // The JSON value keeps the trailing space that the text line's newline hides.
  EXPECT_EQ((*result)["accepted_keys"].text, "0x1042(Zentor4) ");
}

TEST_F(CliCreateUpdater, RefusalsExitWithTheWindowsTexts) {
  // The "_B" copy is the customer-coded name that the first case expects to be refused.
  fs::copy_file(kExample, dir.File("230115b_Zentor4_B.hex"));
  // A link's own name does not count: the program sees the file it runs from.
  fs::create_symlink(kSim, dir.File("240302a_sparvane"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"customer-coded name",
       {"create-updater", dir.File("230115b_Zentor4_B.hex"), "--from", Program()},
       cli::kExitRefused,
       "Hex name not accepted\n230115b_Zentor4_B.hex\n"},
      {"program without a build mark",
       {"create-updater", Firmware(), "--from", kSim},
       cli::kExitRefused,
       "Exe name missing version mark - yymmddx\n" + fs::canonical(kSim).string() + "\n"},
      {"marked link to an unmarked program",
       {"create-updater", Firmware(), "--from", dir.File("240302a_sparvane")},
       cli::kExitRefused,
       "Exe name missing version mark - yymmddx\n" + fs::canonical(kSim).string() + "\n"},
      {"no such firmware file",
       {"create-updater", dir.File("230115b_Zentor4.hex"), "--from", Program()},
       cli::kExitFile,
       "Hex file can't be open ! \n" + dir.File("230115b_Zentor4.hex") +
           "\n  No such file or directory\n"},
      {"no window program beside the tool",
       {"create-updater", Firmware()},
       cli::kExitRefused,
       "Exe name missing version mark - yymmddx\n" + fs::path(kCli).parent_path().string() +
           "/sparvane\n"},
  };
  // Each refusal must print only on stderr, give its exit code and leave no updater behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome o = RunProgram(argv);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    // The updater's final name must not exist after any refusal.
    EXPECT_FALSE(fs::exists(Output()));
  }
}

}  // namespace
}  // namespace sparvane
