// A special updater and a fuse tester as a workshop gets them: made from the
// built window program under a marked name, started offscreen as programs of
// their own against sparvane-sim, and judged by the unit's memory files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/cli_fixture.h"
#include "app/cli_process.h"
#include "app/pty_sim.h"
#include "files/ridid.h"
#include "files/settings.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Differences;
using testing::IntelHexBytes;
using testing::kCli;
using testing::kZentor4;
using testing::PtySim;
using testing::ReadFile;

const std::string kWindow = SPARVANE_BINARY_DIR "/sparvane";
const char* const kOtherHardware =
    "Warning: Hardware doesn't correspond to this updater !!! Programing disabled !!!";

class UpdaterRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Folder("config"));
    fs::create_directories(Folder("marker"));
    fs::create_directories(Folder("runtime"));
    fs::permissions(Folder("runtime"), fs::perms::owner_all);
    // The reference bootloaders lie beside the program, as installed.
    fs::copy(SPARVANE_BINARY_DIR "/TESTBL", Folder("TESTBL"), fs::copy_options::recursive);
    fs::copy_file(kWindow, dir_.File("251201a_sparvane"));
  }

  fs::path Folder(const std::string& name) const { return fs::path(dir_.Path()) / name; }

  // The updater sparvane-cli makes for the sample firmware (its name given a
  // mark that start-up accepts), from the marked copy of the window program.
  std::string MakeUpdater() {
    firmware_ = dir_.File("251201a_Zentor4_sim.hex");
    fs::copy_file(kZentor4, firmware_);
    ChildProcess cli({kCli, "create-updater", firmware_, "--from", dir_.File("251201a_sparvane")},
                     {env_});
    EXPECT_EQ(cli.Wait(), 0) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Out().find("UPLOADER succesfully created"), std::string::npos) << cli.Out();
    return dir_.File("251201a_Zentor4_sim_uploader.exe");
  }

  // A copy of the window program whose package holds "test2.tst".
  std::string MakeFuseTester() {
    const std::string tester = dir_.File("fuse_tester");
    fs::copy_file(kWindow, tester);
    CRidid package;
    package.Open(tester, true);
    EXPECT_EQ(package.AddEntry("\\", "test2.tst"), 0);
    EXPECT_EQ(package.Write(), 0);
    return tester;
  }

  // A unit of `profile` on a pseudo-terminal, chosen in the special modes'
  // settings file as the operator's last port.
  std::unique_ptr<PtySim> Unit(const std::string& profile, const std::string& fuses = {}) {
    if (!fuses.empty()) {
      fs::create_directories(Folder("state"));
      std::ofstream(Folder("state") / "fuses.txt") << fuses << "\n";
    }
    auto unit = std::make_unique<PtySim>(Folder("unit"), Folder("state"), profile,
                                         std::vector<std::string>{}, env_);
    const std::string com = unit->ComName();
    EXPECT_EQ(com.rfind("COM", 0), 0u) << unit->Sim().Out();
    testing::ScopedEnv config("XDG_CONFIG_HOME", Folder("config").string());
    SettingsRecord s;
    s.comPort = std::stoi(com.substr(3));
    EXPECT_EQ(SaveSettings(s, 1), 0);
    return unit;
  }

  // Starts `program` as the operator does (its one button pressed), switches
  // the unit on until the program links, and waits until it shows `verdict`
  // and, when it `disconnects`, gives the unit's line back. Ends it by SIGTERM,
  // as a desktop session does, and expects it to close.
  std::string Run(const std::string& program, PtySim& unit, const std::string& verdict,
                  bool disconnects) {
    ChildProcess window({program, "--connect", "--report", "--answer", "yes"}, {env_});
    EXPECT_TRUE(window.WaitForOut("prompt: Power off/on the ignition !")) << window.Err();
    EXPECT_TRUE(unit.SwitchOnUntil(
        window, [&] { return window.Out().find("status: Read Head") != std::string::npos; }))
        << window.Out() << window.Err();
    EXPECT_TRUE(window.WaitForOut(verdict)) << window.Out() << window.Err();
    if (disconnects) {
      const fs::path line = fs::canonical(unit.Link());
      EXPECT_TRUE(WaitUntil([&] { return !window.HoldsOpen(line); })) << window.Out();
    }
    window.Signal(SIGTERM);
    EXPECT_EQ(window.Wait(std::chrono::seconds(30)), 0) << window.Out() << window.Err();
    return window.Out();
  }

  // The unit's flash once the simulator has ended and saved it.
  static std::string FlashAtEnd(std::unique_ptr<PtySim> unit) {
    const fs::path state = unit->State();
    unit.reset();
    return ReadFile(state / "flash.bin");
  }

  testing::TempDir dir_;
  std::string firmware_;
  const std::map<std::string, std::string> env_ = {
      {"XDG_CONFIG_HOME", Folder("config").string()},
      {"XDG_DATA_HOME", Folder("data").string()},
      {"XDG_RUNTIME_DIR", Folder("runtime").string()},
      {"SPARVANE_MARKER_DIR", Folder("marker").string()},
      {"QT_QPA_PLATFORM", "offscreen"}};
};

TEST_F(UpdaterRoundTrip, UploadsItsFirmwareToAUnitItFits) {
  const std::string updater = MakeUpdater();
  const std::map<uint32_t, uint8_t> image = IntelHexBytes(firmware_);
  ASSERT_FALSE(image.empty());
  auto unit = Unit("atmega128");
  // A firmware of its own: what the image holds afterwards comes from this upload.
  ASSERT_FALSE(Differences(unit->Flash(), image).empty());
  const std::string shown = Run(updater, *unit, "status: HEX succesfully uploaded", true);
  EXPECT_EQ(shown.find("Warning:"), std::string::npos) << shown;
  const std::vector<uint32_t> wrong = Differences(FlashAtEnd(std::move(unit)), image);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " bytes differ from the file, the first at "
                             << wrong.front();
}

TEST_F(UpdaterRoundTrip, RefusesAUnitOfOtherHardwareAndWritesNothing) {
  const std::string updater = MakeUpdater();
  auto unit = Unit("atmega328");
  const std::string before = unit->Flash();
  ASSERT_FALSE(before.empty());
  const std::string shown = Run(updater, *unit, kOtherHardware, true);
  EXPECT_EQ(shown.find("status: Uploading"), std::string::npos) << shown;
  EXPECT_EQ(FlashAtEnd(std::move(unit)), before);
}

struct FuseCase {
  const char* name;
  const char* fuses;  // fuses.txt of the unit; "" as shipped
  const char* verdict;
  const char* absent = "";  // a verdict that must not be given
};

void PrintTo(const FuseCase& c, std::ostream* os) {
  *os << c.name;
}

class FuseTester : public UpdaterRoundTrip, public ::testing::WithParamInterface<FuseCase> {};

TEST_P(FuseTester, GivesTheFuseVerdictAndWritesNothing) {
  const FuseCase& c = GetParam();
  const std::string tester = MakeFuseTester();
  auto unit = Unit("atmega128", c.fuses);
  const std::string before = unit->Flash();
  ASSERT_FALSE(before.empty());
  const std::string shown = Run(tester, *unit, std::string("status: ") + c.verdict, false);
  EXPECT_EQ(shown.find("status: Uploading"), std::string::npos) << shown;
  if (*c.absent) {
    EXPECT_EQ(shown.find(c.absent), std::string::npos) << shown;
  }
  EXPECT_EQ(FlashAtEnd(std::move(unit)), before);
}

INSTANTIATE_TEST_SUITE_P(
    Units, FuseTester,
    ::testing::Values(FuseCase{"as_shipped", "", "Ignition connected - OK", "Fuse"},
                      // The high fuse's JTAG bit programmed.
                      FuseCase{"jtag_on", "2e cc ff 88",
                               "Ignition connected - Fuse JTAG or BOD error"}),
    [](const ::testing::TestParamInfo<FuseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sparvane
