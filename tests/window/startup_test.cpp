/*
 * Checks how the window starts according to its executable's name and the entries packaged with
 * it. The checks cover the run mode Startup() reports, the caption set on the form and the UI, the
 * layout and saved switches of each mode, and the error box that ends a start that cannot go on.
 * Each window test builds a WindowRig for the atmega128 profile, adds package entries, marker
 * files or settings, calls Start(), and then reads what the rig recorded. The last tests call the
 * package scan and the build-mark parsers directly, without a window.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "window/startup_mode.h"
#include "window_rig.h"

namespace sparvane {
namespace {

using testing::WindowRig;

// Firmware content for packaged entries; these tests only need a firmware entry to exist, not its
// contents.
constexpr const char* kFirmwareText = ":00000001FF\n";

// One start scenario: the executable's name and the packaged entries (a name, plus content or
// nullopt for an entry without content), followed by what the start should produce.
struct StartCase {
  const char* name;
  const char* exeName;
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  // nullopt expects Start() to return no code and the window to keep running; a value expects the
  // start to end with that code.
  std::optional<int> exitCode;
  // Expected Startup().runMode: 0 in the plain cases, 1 with a marked firmware plus marker
  // package, and 2 with a test2.tst entry.
  int runMode;
  // Caption before the " <non verify>" suffix, which the test appends itself when the verify
  // marker was written.
  const char* title;
  const char* message;  // the box shown before the end, if any
};

// Makes gtest print only the case name when a parameter is reported, instead of the struct's raw
// bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

// A build mark in the executable's name shows in the caption. A marked firmware plus marker adds
// the firmware name. A firmware entry without a mark ends the start with code 0 and a box.
const StartCase kStartCases[] = {
    {"MarkedNameNormal",
     "240301a_Zentor.exe",
     {},
     std::nullopt,
     0,
     "Sparvane 2.2 REV       /build:240301a/",
     nullptr},
    {"PlainNameNormal", "Zentor.exe", {}, std::nullopt, 0, "Sparvane 2.2 REV ", nullptr},
    {"SpecialUpdater",
     "Zentor.exe",
     {{"230115b_Zentor_v12.hex", kFirmwareText}, {"240301a_ZIR.exe", std::nullopt}},
     std::nullopt,
     1,
     "Sparvane 2.2      /build:240301a/      (included: 230115b_Zentor_v12.hex)",
     nullptr},
    {"FuseTester",
     "Zentor.exe",
     {{"test2.tst", std::nullopt}},
     std::nullopt,
     2,
     "Sparvane FUSE TESTER       /build:/",
     nullptr},
    {"FirmwareWithoutMark",
     "Zentor.exe",
     {{"Zentor_v12.hex", kFirmwareText}, {"240301a_ZIR.exe", std::nullopt}},
     0,
     0,
     "",
     "Application is corrupted !!!"},
};

// Each StartCase runs twice: once without and once with the verify-skipping marker file.
class StartUp : public ::testing::TestWithParam<std::tuple<StartCase, bool>> {};

TEST_P(StartUp, ModeTitleAndEnd) {
  const auto& [c, noVerify] = GetParam();
  WindowRig rig(testing::ProfileNamed("atmega128"), c.exeName);
  rig.Package(c.entries);
  // The marker is written empty. Its presence alone is what the test ties to skipVerify and the
  // caption suffix.
  if (noVerify) rig.Marker("Test_Pelmir_zir.txt", "");
  const std::optional<int> exit = rig.Start();
  EXPECT_EQ(exit, c.exitCode);
  // A start expected to end in an error box is checked only for that box, because the mode,
  // caption and hot key checks below apply to windows that keep running.
  if (c.message) {
    ASSERT_EQ(rig.ui.asked.size(), 1u);
    EXPECT_EQ(rig.ui.asked[0].text, c.message);
    EXPECT_EQ(rig.ui.asked[0].caption, "Error");
    EXPECT_EQ(rig.ui.asked[0].style, kAskOk | kAskIconError);
    return;
  }
  EXPECT_TRUE(rig.ui.asked.empty());
  // Startup() is read after Start() to see the mode the start recorded.
  EXPECT_EQ(Startup().runMode, c.runMode);
  // For example "Sparvane 2.2 REV " becomes "Sparvane 2.2 REV  <non verify>" when the marker was
  // written, and stays unchanged otherwise.
  const std::string title = std::string(c.title) + (noVerify ? " <non verify>" : "");
  EXPECT_EQ(rig.form->caption, title);
  EXPECT_EQ(rig.ui.title, title);
  EXPECT_EQ(Startup().skipVerify, noVerify ? 1 : 0);
  // Exactly one hot key registration is expected in every mode that keeps running.
  EXPECT_EQ(rig.ui.hotKeys, (std::vector<std::pair<int, int>>{{0xB005, 0x7A}}));
  EXPECT_EQ(rig.form->windowReady, 1);
}

// Names join the case name with an optional suffix, for example "SpecialUpdater" and
// "SpecialUpdaterNoVerify".
INSTANTIATE_TEST_SUITE_P(Modes, StartUp,
                         ::testing::Combine(::testing::ValuesIn(kStartCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "NoVerify" : "");
                         });

// exePath points at a file that was never written, so the window cannot read itself. The start is
// expected to end with 1 and a plain OK box that has no icon.
TEST(StartUpFailure, AnUnreadableExecutableEndsWithOne) {
  WindowRig rig(testing::ProfileNamed("atmega128"));
  rig.exePath = rig.File("missing.exe");
  EXPECT_EQ(rig.Start(), 1);
  ASSERT_EQ(rig.ui.asked.size(), 1u);
  EXPECT_EQ(rig.ui.asked[0].text, "Can't open myself !");
  EXPECT_EQ(rig.ui.asked[0].caption, "Error");
  EXPECT_EQ(rig.ui.asked[0].style, kAskOk);
}

// Normal mode hides the instruction labels and bevels and keeps the Connect button. The form's
// four size fields are fixed values, and the compact height is applied only after the first tick.
TEST(StartUpLayout, NormalModeHidesTheInstructions) {
  WindowRig rig(testing::ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  TForm1& f = *rig.form;
  EXPECT_EQ(f.normalWidth, 862);
  EXPECT_EQ(f.compactHeight, 121);
  EXPECT_EQ(f.fullHeight, 438);
  EXPECT_EQ(f.updaterHeight, 260);
  for (const Control* c : {&f.Label1, &f.Label4, &f.Bevel1, &f.Bevel4}) EXPECT_FALSE(c->visible);
  EXPECT_TRUE(f.ButtonConnect.visible);
  EXPECT_EQ(f.EditCustomer.colour, kYellow);
  EXPECT_EQ(f.EditProcessor.colour, kButtonFace);
  // After one tick the Connect text and the compact height are expected on both the form and the
  // rig's UI.
  rig.Tick();
  EXPECT_EQ(f.ButtonConnect.text, "Connect");
  EXPECT_EQ(f.clientHeight, f.compactHeight);
  EXPECT_EQ(rig.ui.height, f.compactHeight);
}

// The test2.tst entry puts the window in mode 2. It hides the file, setting and connection
// controls, moves the port box to the top left and widens the upload button to 600.
TEST(StartUpLayout, SpecialModesShowThePortAndOneLargeButton) {
  WindowRig rig(testing::ProfileNamed("atmega128"));
  rig.Package({{"test2.tst", std::nullopt}});
  ASSERT_EQ(rig.Start(), std::nullopt);
  TForm1& f = *rig.form;
  for (const Control* c :
       {&f.ButtonSetFile, &f.ButtonSetFileExe, &f.LabelPSWD, &f.EditFile, &f.ButtonAuto,
        &f.ButtonSpecial, &f.ButtonSpecTunnel, &f.CheckBoxAutoUpload, &f.ButtonConnect,
        &f.CheckBoxAutoDisconnect, &f.GroupHW, &f.GroupSet}) {
    EXPECT_FALSE(c->visible);
  }
  EXPECT_TRUE(f.Label1.visible);
  EXPECT_EQ(f.ComboBoxComPort.left, 20);
  EXPECT_EQ(f.ComboBoxComPort.top, 15);
  EXPECT_EQ(f.ButtonUpload.left, 170);
  EXPECT_EQ(f.ButtonUpload.width, 600);
  // Checked relative to Label4, so the rule holds wherever Label4 itself ends up.
  EXPECT_EQ(f.ProgressBarTotal.top, f.Label4.Bottom() + 60);
  EXPECT_EQ(f.LabelInfo1.left, 50 + 350);
  // The special layout uses 800 by 260, the same height the normal test reads as updaterHeight.
  EXPECT_EQ(rig.ui.width, 800);
  EXPECT_EQ(rig.ui.height, 260);
  rig.Tick();
  EXPECT_EQ(f.ButtonUpload.text, "Test");
  EXPECT_EQ(f.Label3.text, "3)Press Test button");
  EXPECT_EQ(f.LabelInfo.top, f.Label4.top + 30);
}

// With a marked firmware plus marker package, only ComPort=4 is taken from the saved settings.
// Auto, AutoDisconnect, AutoUpload and Dir are replaced by 0, 1, 1 and an empty path.
TEST(StartUpSettings, SpecialModesOverrideTheSavedSwitches) {
  WindowRig rig(testing::ProfileNamed("atmega128"));
  rig.Package({{"230115b_Zentor4.hex", kFirmwareText}, {"240301a_ZIR.exe", std::nullopt}});
  rig.Settings("[BOOTLOADER]\nComPort=4\nAuto=1\nAutoDisconnect=0\nAutoUpload=0\nDir=/x.hex\n", 1);
  ASSERT_EQ(rig.Start(), std::nullopt);
  EXPECT_EQ(rig.form->comPort, 4);
  EXPECT_EQ(rig.form->autoMode, 0);
  EXPECT_EQ(rig.form->autoDisconnect, 1);
  EXPECT_EQ(rig.form->autoUpload, 1);
  EXPECT_EQ(rig.form->firmwarePath, "");
  // Starting does not connect, so no worker runs yet.
  EXPECT_FALSE(rig.form->channel.WorkerRunning());
}

// Normal mode loads the saved switches into the controls. Closing the form writes back the values
// edited after the start.
TEST(StartUpSettings, NormalModeReadsThemAndSavesThemAtClose) {
  WindowRig rig(testing::ProfileNamed("atmega128"));
  rig.Settings("[BOOTLOADER]\nComPort=7\nAutoDisconnect=1\nDir=/fw/a.hex\nEEfromAdr=0x10\n");
  ASSERT_EQ(rig.Start(), std::nullopt);
  TForm1& f = *rig.form;
  EXPECT_EQ(f.comPort, 7);
  EXPECT_TRUE(f.CheckBoxAutoDisconnect.checked);
  EXPECT_EQ(f.EditFile.text, "/fw/a.hex");
  // The saved address is shown with four hex digits, so 0x10 appears as "0x0010".
  EXPECT_EQ(f.EditEEfrom.text, "0x0010");
  f.SetEditFileText("/fw/b.hex");
  f.EditEEto.text = "0x0100";
  EXPECT_TRUE(f.CloseForm());
  SettingsRecord s;
  // The settings are read back from storage after the close. The new file path and the edited EEto
  // field (0x0100, read as 0x100) are there, beside the unchanged ComPort and EEfrom.
  EXPECT_EQ(LoadSettings(s, {}, 0), 0);
  EXPECT_EQ(s.comPort, 7);
  EXPECT_EQ(s.firmwarePath, "/fw/b.hex");
  EXPECT_EQ(s.autoDisconnect, 1);
  EXPECT_EQ(s.eeFromAdr, 0x10);
  EXPECT_EQ(s.eeToAdr, 0x100);
}

// The service level comes from test_pelmir.txt. With no file it is 0, DIAG_SWITCH gives 250, a
// "PC7" found later on a line gives 7, and "PC300" gives 251 rather than 300.
TEST(StartUpServiceLevel, ShowsTheServiceControlsOnlyWithALevel) {
  struct Case {
    const char* marker;
    int level;
  };
  for (const Case& c :
       {Case{nullptr, 0}, Case{"DIAG_SWITCH\n", 250}, Case{"x PC7\n", 7}, Case{"PC300\n", 251}}) {
    WindowRig rig(testing::ProfileNamed("atmega128"));
    if (c.marker) rig.Marker("test_pelmir.txt", c.marker);
    // The saved Auto=2 survives only when a level is set; at level 0 the test expects autoMode 0.
    rig.Settings("[BOOTLOADER]\nAuto=2\n");
    ASSERT_EQ(rig.Start(), std::nullopt);
    EXPECT_EQ(rig.form->testLevel, c.level) << (c.marker ? c.marker : "none");
    EXPECT_EQ(rig.form->ButtonDownload.visible, c.level != 0);
    EXPECT_EQ(rig.form->ButtonAuto.visible, c.level != 0);
    EXPECT_EQ(rig.form->autoMode, c.level ? 2 : 0);
  }
}

// A directory named RIDID at the package root is searched instead of the root. The firmware and
// marker inside it give mode 1, the firmware name, "RIDID" as firmwareDir, and the marker's build
// mark.
TEST(StartUpPackage, AFolderNamedRididIsScannedInstead) {
  CRidid package;
  RIDID_FILE folder;
  folder.SetName("RIDID");
  folder.flags = RIDID_FILE::kDirFlag | 2;
  RIDID_FILE firmware;
  firmware.SetName("230115b_Zentor_v12.hex");
  RIDID_FILE marker;
  marker.SetName("240301a_ZIR.exe");
  folder.table = {firmware, marker};
  package.root.table = {folder};
  package.root.flags = RIDID_FILE::kDirFlag | 1;
  const StartupMode m = ScanPackage(package);
  EXPECT_EQ(m.runMode, 1);
  EXPECT_EQ(m.packagedFirmware, "230115b_Zentor_v12.hex");
  EXPECT_EQ(m.firmwareDir, "RIDID");
  EXPECT_EQ(m.buildMark, "240301a");
}

// Expected results of the three mark parsers on the same names. A mark is six digits plus one
// character; "230115_" and "23011X" give none. An uppercase mark character is accepted only from
// the executable. The marker parser alone does not need the underscore after the mark. "2301" is
// too short for any of them.
TEST(StartUpPackage, VersionMarkRules) {
  struct Case {
    const char* name;
    bool firmware;
    const char* marker;
    const char* executable;
  };
  const Case cases[] = {
      {"230115b_Zentor_v12.hex", true, "230115b", "230115b"},
      {"230115_Zentor.hex", true, "", ""},
      {"230115@_x.hex", true, "230115@", "230115@"},
      {"23011Xb_Zentor.hex", false, "", ""},
      {"230115B_Zentor.hex", false, "", "230115B"},
      {"230115bZentor.hex", false, "230115b", ""},
      {"2301", false, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirmwareNameHasMark(c.name), c.firmware) << c.name;
    EXPECT_EQ(MarkerBuildMark(c.name), c.marker) << c.name;
    // The executable parser gets a full path whose folder name has a dot, so the mark must come
    // from the file name alone.
    EXPECT_EQ(ExecutableBuildMark(std::string("/opt/x.y/") + c.name), c.executable) << c.name;
  }
}

}  // namespace
}  // namespace sparvane
