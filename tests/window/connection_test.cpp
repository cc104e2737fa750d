// Connecting, the link states, the head read and what the window shows for it,
// the port list, the port message and the hot key.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "window_rig.h"

namespace sparvane {
namespace {

using testing::ProfileNamed;
using testing::WindowRig;

// The exact question asked when a disconnect or close is requested during a job; tests compare it
// literally, spelling included.
constexpr const char* kDisconnectQuestion =
    "Connection is in procces...\nAre you sure to disconnect now ?";

// A normal-mode window on the unit, its port listed, ticked once.
struct Started {
  explicit Started(const char* profile) : rig(ProfileNamed(profile)) {
    // EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a constructor.
    EXPECT_EQ(rig.Start(), std::nullopt);
    rig.Tick();
  }
  TForm1& f() { return *rig.form; }
  WindowRig rig;
};

// Expected window texts for one processor family; processorStart need only be a prefix of
// EditProcessor.
struct FamilyCase {
  const char* profile;
  const char* processorStart;
  const char* customer;
  const char* hwKey;
  const char* blLength;
  const char* blVersion;
  Colour blVersionColour;
  bool tunnelButton;
};

void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.profile;
}

// In this table, the version colour is kSkyBlue exactly for the two HS command sets, and only the
// TUNNEL set shows the tunnel button.
const FamilyCase kFamilies[] = {
    {"atmega128", "0x07 - (Atmel) ATMega128 /pagesize: 256/  (Lock fuse:BLB1=3  BLB0=1   LB=3)",
     "0xc9 - 'B'", "0x1042 - Zentor4", "8192 bytes", "0x0a (ADVANCED HS command set)", kSkyBlue,
     false},
    {"atmega328", "0x15 - (Atmel) ATMega328 /pagesize: 128/", "0x03 - '3'",
     "0x1088 - Zentor2 CAL (calib=156)", "4096 bytes", "0x01 (BASIC command set)", kButtonFace,
     false},
    {"dspic30f4011", "0x72(0x24) - (Microchip) dsPIC30F4011", "0x00 - '0'", "0x2010 - Pyron4",
     "2048 words (6%)", "0x06 (ADVANCED command set)", kButtonFace, false},
    {"sh7047", "0x82(0x47) - (Renesas SH-2) sh7047 /pagesize: 128/  (Flash write DISABLED !)",
     "0xcd - 'F'", "0x3001 - Strato16", "12288 bytes (4%)", "0x11 (BASIC command set)", kButtonFace,
     false},
    {"samc21", "0xa0(0x17) - (ARM Cortex M0+) ATSAMC21G18 /pagesize: 256/  (TODO fuses info)",
     "0xca - 'C'", "0x4020 - Zentor8", "16384 words (12%)",
     "0x3a (ADVANCED REV HS+TUNNEL command set)", kSkyBlue, true},
};

class ConnectFamily : public ::testing::TestWithParam<FamilyCase> {};

// First Connect press: the window waits, stays at compact height and locks the port list. After
// the head read it grows to full height and fills the fields. A second press disconnects.
TEST_P(ConnectFamily, PromptsThenShowsTheHead) {
  const FamilyCase& c = GetParam();
  Started s(c.profile);
  TForm1& f = s.f();
  f.Connect(&f.ButtonConnect);
  s.rig.Tick();
  EXPECT_EQ(f.ButtonConnect.text, "Disconnect");
  EXPECT_EQ(f.LabelInfo1.text, "Power off/on the ignition !");
  EXPECT_EQ(f.LabelInfo.text, "Waiting for connection...");
  EXPECT_FALSE(f.ComboBoxComPort.enabled);
  EXPECT_EQ(f.clientHeight, f.compactHeight);

  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick();
  EXPECT_EQ(f.LabelInfo.text, "Ignition connected");
  EXPECT_EQ(f.LabelInfo.colour, kButtonFace);
  EXPECT_EQ(f.LabelInfo1.text, "");
  EXPECT_EQ(f.clientHeight, f.fullHeight);
  // rfind with position 0 only looks at position 0, so this checks a prefix.
  EXPECT_EQ(f.EditProcessor.text.rfind(c.processorStart, 0), 0u) << f.EditProcessor.text;
  EXPECT_EQ(f.EditCustomer.text, c.customer);
  EXPECT_EQ(f.EditHWKey.text, c.hwKey);
  EXPECT_EQ(f.EditBLlen.text, c.blLength);
  EXPECT_EQ(f.EditBLver.text, c.blVersion);
  EXPECT_EQ(f.EditBLver.colour, c.blVersionColour);
  EXPECT_EQ(f.ButtonSpecTunnel.visible, c.tunnelButton);
  if (c.tunnelButton) {
    EXPECT_EQ(f.ButtonSpecTunnel.text, "TUNNEL");
  }
  EXPECT_EQ(f.LabelSetInfo.text, "---CORRECT---");
  EXPECT_TRUE(f.EditSN.visible);
  EXPECT_EQ(f.EditBoot.text, "Go to run (stable HEX loaded)");
  EXPECT_EQ(f.EditVerHex.text, "240314C+");
  EXPECT_EQ(f.EditSN.text, "240314-093412-0015a");
  EXPECT_EQ(f.EditNote.colour, kSilver);
  EXPECT_FALSE(f.EditNote.readOnly);

  // Disconnect: the hardware fields empty, the port is free again.
  f.Connect(&f.ButtonConnect);
  s.rig.Tick();
  EXPECT_EQ(f.ButtonConnect.text, "Connect");
  EXPECT_EQ(f.EditHWKey.text, "");
  EXPECT_TRUE(f.ComboBoxComPort.enabled);
  // The last port message sent names port 1 with kPortFreed.
  EXPECT_EQ(s.rig.ui.portMessages.back(), (std::pair<int, int>{1, TForm1::kPortFreed}));
}

INSTANTIATE_TEST_SUITE_P(Families, ConnectFamily, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.profile); });

// An empty unit reads NOT LOCKED in yellow with or without the package file; a correct unit with
// the package reads OK in green. LabelSetInfo follows whether the profile name holds "empty".
TEST(ConnectMessages, ByModeAfterTheHeadRead) {
  struct Case {
    const char* profile;
    std::vector<std::pair<std::string, std::optional<std::string>>> package;
    const char* text;
    Colour colour;
  };
  const Case cases[] = {
      {"atmega128-empty", {}, "Ignition connected - NOT LOCKED", kYellow},
      {"atmega128-empty",
       {{"test2.tst", std::nullopt}},
       "Ignition connected - NOT LOCKED",
       kYellow},
      {"atmega128", {{"test2.tst", std::nullopt}}, "Ignition connected - OK", kGreen},
  };
  for (const Case& c : cases) {
    WindowRig rig(ProfileNamed(c.profile));
    rig.Package(c.package);
    ASSERT_EQ(rig.Start(), std::nullopt);
    ASSERT_TRUE(rig.ConnectAndRead());
    EXPECT_EQ(rig.form->LabelInfo.text, c.text) << c.profile;
    EXPECT_EQ(rig.form->LabelInfo.colour, c.colour) << c.profile;
    EXPECT_EQ(rig.form->LabelSetInfo.text, std::string(c.profile).find("empty") != std::string::npos
                                               ? "---EMPTY---"
                                               : "---CORRECT---");
  }
}

// The note shows the unit's text first. After an edit, the window keeps the edited text and turns
// it white. In noteToWrite, '~' becomes 0xFF and 0xFF follows the text. A 200-character note still
// fills index 127.
TEST(ConnectNote, EditsAreKeptAndGoIntoTheNoteToWrite) {
  Started s("atmega128");
  TForm1& f = s.f();
  ASSERT_TRUE(s.rig.ConnectAndRead());
  EXPECT_EQ(f.EditNote.text, "Zentor service atmega128, 14.03.2024");
  f.SetEditNoteText("ab~c");
  s.rig.Tick();
  EXPECT_EQ(f.EditNote.text, "ab~c");
  EXPECT_EQ(f.EditNote.colour, kWhite);
  EXPECT_EQ(f.noteToWrite[0], 'a');
  EXPECT_EQ(f.noteToWrite[2], 0xFF);
  EXPECT_EQ(f.noteToWrite[3], 'c');
  EXPECT_EQ(f.noteToWrite[4], 0xFF);
  f.SetEditNoteText(std::string(200, 'x'));
  EXPECT_EQ(f.noteToWrite[127], 'x');
}

// With holdFrame set to 1, the worker stops inside the head read's first frame, so a job is active
// when Connect is pressed. The timer firing while the box is open leaves the tick count alone. The
// box is not answered Yes, so the worker and its job stay.
TEST(ConnectToggle, DuringAJobAsksAndNoKeepsTheJob) {
  Started s("atmega128");
  TForm1& f = s.f();
  ASSERT_TRUE(s.rig.ConnectAndRead());
  // The worker is held inside the head read's first frame.
  s.rig.ports.holdFrame = 1;
  ASSERT_EQ(f.channel.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([&] { return s.rig.ports.held.load() != 0; }));
  int tickDuringBox = -1;
  s.rig.ui.whileAsking = [&] {
    f.Timer1Timer();  // the window's timer fires while the box is open: nothing happens
    tickDuringBox = f.tick;
  };
  const int tickBefore = f.tick;
  f.Connect(&f.ButtonConnect);
  ASSERT_EQ(s.rig.ui.asked.size(), 1u);
  EXPECT_EQ(s.rig.ui.asked[0].text, kDisconnectQuestion);
  EXPECT_EQ(s.rig.ui.asked[0].style, kAskYesNo | kAskIconWarning);
  EXPECT_EQ(tickDuringBox, tickBefore);
  EXPECT_TRUE(f.channel.WorkerRunning());
  EXPECT_EQ(f.channel.jobActive.load(), 1);
  s.rig.ui.whileAsking = nullptr;

  // With Yes set for this question and the held frame released, the next Connect press stops the
  // worker.
  s.rig.ui.Answer(kDisconnectQuestion, kAnswerYes);
  s.rig.ports.Release();
  f.Connect(&f.ButtonConnect);
  EXPECT_FALSE(f.channel.WorkerRunning());
}

// With one failed open, the window sends kPortFreeRequest for port 1 and opens again: two opens,
// and the worker runs. When both opens fail, the window shows "COM1 busy" in red at priority 20
// for 160 ticks.
TEST(ConnectOpen, APortHeldElsewhereIsAskedFreeThenOpenedAgain) {
  Started s("atmega128");
  TForm1& f = s.f();
  s.rig.ports.failOpens = 1;
  f.Connect(&f.ButtonConnect);
  EXPECT_EQ(s.rig.ports.opens, 2);
  EXPECT_EQ(s.rig.ui.portMessages,
            (std::vector<std::pair<int, int>>{{1, TForm1::kPortFreeRequest}}));
  EXPECT_TRUE(f.channel.WorkerRunning());

  Started t("atmega128");
  t.rig.ports.failOpens = 2;
  t.f().Connect(&t.f().ButtonConnect);
  EXPECT_FALSE(t.f().channel.WorkerRunning());
  EXPECT_EQ(t.f().LabelInfo.text, "COM1 busy");
  EXPECT_EQ(t.f().LabelInfo.colour, kRed);
  EXPECT_EQ(t.f().statusMessage.priority, 20);
  EXPECT_EQ(t.f().statusMessage.ticks, 160);
}

// When the worker cannot start, the window reports the text as written, misspelling included, at
// priority 20.
TEST(ConnectOpen, AWorkerThatCannotStartIsAnInternalError) {
  Started s("atmega128");
  TForm1& f = s.f();
  s.rig.ports.claimOpen = true;
  f.Connect(&f.ButtonConnect);
  EXPECT_FALSE(f.channel.WorkerRunning());
  EXPECT_EQ(f.LabelInfo.text, "intrenal error #1");
  EXPECT_EQ(f.statusMessage.priority, 20);
}

// While the job runs and the question is not answered Yes, CloseForm refuses and saves nothing, so
// LoadSettings returns 1. After Yes, the close saves the settings, and port 9 reads back. Release
// lets the held worker go.
TEST(CloseForm, AsksDuringAJobAndSavesTheSettings) {
  Started s("atmega128");
  TForm1& f = s.f();
  ASSERT_TRUE(s.rig.ConnectAndRead());
  f.comPort = 9;
  s.rig.ports.holdFrame = 1;
  ASSERT_EQ(f.channel.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([&] { return s.rig.ports.held.load() != 0; }));
  EXPECT_FALSE(f.CloseForm());
  EXPECT_EQ(s.rig.ui.Texts(), std::vector<std::string>{kDisconnectQuestion});
  SettingsRecord saved;
  EXPECT_EQ(LoadSettings(saved, {}, 0), 1) << "nothing saved while the window stays";
  s.rig.ui.Answer(kDisconnectQuestion, kAnswerYes);
  EXPECT_TRUE(f.CloseForm());
  EXPECT_EQ(LoadSettings(saved, {}, 0), 0);
  EXPECT_EQ(saved.comPort, 9);
  s.rig.ports.Release();
}

// Port 300 never appears, while a failed system query lists 255 ports. A selected port that
// vanishes stays in the list as "(COMn-n/a)". ComChange takes the port of the selected item.
TEST(ConnectPorts, TheListFollowsTheSystem) {
  Started s("atmega128");
  TForm1& f = s.f();
  EXPECT_EQ(f.ComboBoxComPort.items, (std::vector<ComboItem>{{"COM1", 1}}));
  EXPECT_EQ(f.ComboBoxComPort.itemIndex, 0);

  // Scanned on ticks 1, 21, 41, ...: the change shows on tick 21.
  s.rig.ports.listed = std::vector<int>{3, 300, 5};
  f.comPort = 5;
  // Tick(19) brings the count to 20, one short of the scan on tick 21.
  s.rig.Tick(19);
  EXPECT_EQ(f.tick, 20);
  EXPECT_EQ(f.ComboBoxComPort.items.size(), 1u);
  s.rig.Tick();
  EXPECT_EQ(f.ComboBoxComPort.items, (std::vector<ComboItem>{{"COM3", 3}, {"COM5", 5}}));
  EXPECT_EQ(f.ComboBoxComPort.itemIndex, 1);

  s.rig.ports.listed = std::vector<int>{3};
  s.rig.Tick(20);
  EXPECT_EQ(f.ComboBoxComPort.items, (std::vector<ComboItem>{{"COM3", 3}, {"(COM5-n/a)", 5}}));
  f.ComboBoxComPort.itemIndex = 0;
  f.ComChange();
  EXPECT_EQ(f.comPort, 3);

  // The system cannot be asked: every port counts as present.
  s.rig.ports.listed = std::nullopt;
  s.rig.Tick(20);
  EXPECT_EQ(f.ComboBoxComPort.items.size(), 255u);
}

// Once connected, the emptied port list is seen at the next scan tick, where tick % 20 == 1. The
// window disconnects there and keeps COM1 listed as n/a. The button text changes one tick later.
TEST(ConnectPorts, TheSelectedPortVanishingWhileConnectedDisconnects) {
  Started s("atmega128");
  TForm1& f = s.f();
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.ports.listed = std::vector<int>{};
  ASSERT_TRUE(s.rig.TickUntil([&] { return f.tick % 20 == 1; }));
  EXPECT_FALSE(f.channel.WorkerRunning());
  EXPECT_EQ(f.LabelInfo.text, "COM port dismounted");
  EXPECT_EQ(f.LabelInfo.colour, kRed);
  EXPECT_EQ(f.ComboBoxComPort.items, (std::vector<ComboItem>{{"(COM1-n/a)", 1}}));
  s.rig.Tick();
  EXPECT_EQ(f.ButtonConnect.text, "Connect");
}

TEST(ConnectLinkLoss, TheUnitSwitchedOffIsWaitedForAndReadAgain) {
  Started s("atmega328");
  TForm1& f = s.f();
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick();
  EXPECT_EQ(f.EditHWKey.text, "0x1088 - Zentor2 CAL (calib=156)");
  // The window ticks on while the worker notices the lost link.
  s.rig.unit.PowerOff();
  // The bound is 100000 ticks, not time. A lastLinkState of 1 goes with the waiting texts checked
  // next, and the hardware fields empty one tick later.
  ASSERT_TRUE(s.rig.TickUntil([&] { return f.lastLinkState == 1; }, 100000));
  EXPECT_EQ(f.LabelInfo.text, "Waiting for connection...");
  EXPECT_EQ(f.LabelInfo1.text, "Power off/on the ignition !");
  s.rig.Tick();
  EXPECT_EQ(f.EditHWKey.text, "");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick();
  EXPECT_EQ(f.LabelInfo.text, "Ignition connected");
  EXPECT_EQ(f.EditHWKey.text, "0x1088 - Zentor2 CAL (calib=156)");
}

// The calibration message starts the worker by itself. On the CAL-key unit, the value 0x63 (99) is
// written at info offset 29 and the worker stops, leaving nothing pending. Offset 27 holds 0x9C
// (156).
TEST(ConnectCalibration, WrittenForItsKeyThenDisconnected) {
  Started s("atmega328");
  TForm1& f = s.f();
  f.PortMessage(0x63, TForm1::kCalibrationMessage);
  EXPECT_TRUE(f.channel.WorkerRunning());
  ASSERT_TRUE(s.rig.ConnectAndRead());
  ASSERT_TRUE(s.rig.TickUntil([&] { return !f.channel.WorkerRunning(); }));
  EXPECT_EQ(f.pendingCalibration, 0);
  const sim::Layout l = sim::LayoutOf(ProfileNamed("atmega328"));
  const std::vector<uint8_t> flash = s.rig.unit.GetMemories().flash;
  EXPECT_EQ(flash[static_cast<size_t>(l.infoAddress + 29)], 0x63);
  EXPECT_EQ(flash[static_cast<size_t>(l.infoAddress + 27)], 0x9C);

  // The next connection shows it.
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick();
  EXPECT_EQ(f.EditHWKey.text, "0x1088 - Zentor2 CAL (calib=99)");
}

// On a unit with another key, the worker disconnects without writing, and 0x63 stays pending. A
// message of any other kind changes nothing and starts no worker.
TEST(ConnectCalibration, AnotherKeyDisconnectsAndKeepsTheValue) {
  Started s("atmega128");
  TForm1& f = s.f();
  const std::vector<uint8_t> before = s.rig.unit.GetMemories().flash;
  f.PortMessage(0x63, TForm1::kCalibrationMessage);
  ASSERT_TRUE(s.rig.ConnectAndRead());
  ASSERT_TRUE(s.rig.TickUntil([&] { return !f.channel.WorkerRunning(); }));
  EXPECT_EQ(f.pendingCalibration, 0x63);
  EXPECT_EQ(s.rig.unit.GetMemories().flash, before);
  // Any other message is not ours.
  f.PortMessage(0x11, TForm1::kPortFreed);
  EXPECT_EQ(f.pendingCalibration, 0x63);
  EXPECT_FALSE(f.channel.WorkerRunning());
}

// From this trace, ShowStatus takes ticks as its third argument and priority as its fourth.
// Priority 11 blocks a priority-10 show and a priority-10 clear, and disappears after 3 TickStatus
// calls. Texts are cut to 99 bytes. 98 'a' plus the two-byte é make 100 bytes, so the cut at 99
// drops the whole é, leaving 98.
TEST(StatusLine, PrioritiesTicksAndLength) {
  Started s("atmega128");
  TForm1& f = s.f();
  f.ShowStatus("failure", kRed, 3, 11);
  f.ShowStatus("ordinary", kGreen, 0, 10);
  EXPECT_EQ(f.LabelInfo.text, "failure");
  f.ClearStatus(10);
  EXPECT_EQ(f.LabelInfo.text, "failure");
  f.TickStatus();
  f.TickStatus();
  EXPECT_EQ(f.LabelInfo.text, "failure");
  f.TickStatus();
  EXPECT_EQ(f.LabelInfo.text, "");
  EXPECT_EQ(f.LabelInfo.colour, kButtonFace);
  EXPECT_EQ(f.statusMessage.priority, 0);
  f.ShowStatus(std::string(150, 'a'), kRed, 0, 10);
  EXPECT_EQ(f.LabelInfo.text.size(), 99u);
  // A character of several bytes is not cut in half.
  f.ShowStatus(std::string(98, 'a') + "\xc3\xa9", kRed, 0, 10);
  EXPECT_EQ(f.LabelInfo.text, std::string(98, 'a'));
}

// ShowProgress blanks the prompt and scales the part bar to 1000, using both positions as given.
// ShowPrompt hides the total bar and shows its text, and HideProgress blanks it.
TEST(StatusLine, ProgressAndPrompt) {
  Started s("atmega128");
  TForm1& f = s.f();
  f.ShowPrompt("prompt");
  f.ShowProgress(250, 500);
  EXPECT_EQ(f.LabelInfo1.text, "");
  EXPECT_TRUE(f.ProgressBarPart.visible);
  EXPECT_EQ(f.ProgressBarPart.maximum, 1000);
  EXPECT_EQ(f.ProgressBarPart.position, 250);
  EXPECT_EQ(f.ProgressBarTotal.position, 500);
  f.ShowPrompt("prompt");
  EXPECT_FALSE(f.ProgressBarTotal.visible);
  EXPECT_EQ(f.LabelInfo1.text, "prompt");
  f.HideProgress();
  EXPECT_EQ(f.LabelInfo1.text, "");
}

// The special updater made from the window: by ButtonSpecial with the file in
// EditFile, or by the switch, which then closes the window.
struct UpdaterCase {
  const char* name;
  const char* exeName;  // the running program; only a marked name may be copied
  bool viaSwitch;
  // Whether the updater is expected to be written.
  bool created;
};

void PrintTo(const UpdaterCase& c, std::ostream* os) {
  *os << c.name;
}

class UploaderCreate : public ::testing::TestWithParam<UpdaterCase> {};

// The running program is made executable, since the updater is made from it. The expected updater
// goes beside the firmware, named after its stem with "_uploader.exe".
TEST_P(UploaderCreate, ReportsTheOutcomeAndWritesTheUpdaterBesideTheFirmware) {
  const UpdaterCase& c = GetParam();
  WindowRig rig(ProfileNamed("atmega128"), c.exeName);
  std::filesystem::permissions(rig.exePath, std::filesystem::perms(0755));
  std::filesystem::create_directories(rig.File("fw"));
  // The sample under a name the creation takes: a lower-case letter, then '_'.
  const std::string firmware = rig.File("fw/251201a_Zentor4_sim.hex");
  std::filesystem::copy_file(
      std::string(SPARVANE_SOURCE_DIR) + "/examples/251201A+_Zentor4_sim.hex", firmware);
  const std::string updater = rig.File("fw/251201a_Zentor4_sim_uploader.exe");

  std::vector<std::string> args;
  // With /UPLOADER_CREATE and the firmware path, the window creates the updater on its first tick
  // and then closes, so the tick count stays at 1.
  if (c.viaSwitch) args = {"/UPLOADER_CREATE", firmware};
  ASSERT_EQ(rig.Start(args), std::nullopt);
  TForm1& f = *rig.form;
  if (c.viaSwitch) {
    rig.Tick(3);
    EXPECT_EQ(f.firmwarePath, firmware);
    EXPECT_EQ(rig.ui.closes, 1);
    EXPECT_EQ(f.tick, 1) << "no tick after the close";
  } else {
    f.SetEditFileText(firmware);
    f.CreateUpdaterClick(&f.ButtonSpecial);
    EXPECT_EQ(rig.ui.closes, 0);
  }

  // Success shows no box, a green text and a create list naming key 0x1042, and leaves an
  // executable updater. Failure shows one error box with the program's path and writes no updater.
  if (c.created) {
    EXPECT_TRUE(rig.ui.asked.empty()) << rig.Describe();
    EXPECT_EQ(f.LabelInfo.text, "UPLOADER succesfully created");
    EXPECT_EQ(f.LabelInfo.colour, kGreen);
    EXPECT_TRUE(f.LabelCreateList.visible);
    EXPECT_NE(f.LabelCreateList.text.find("0x1042("), std::string::npos) << f.LabelCreateList.text;
    ASSERT_TRUE(std::filesystem::exists(updater));
    EXPECT_NE(std::filesystem::status(updater).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
  } else {
    ASSERT_EQ(rig.ui.asked.size(), 1u);
    EXPECT_EQ(rig.ui.asked[0].text, "Exe name missing version mark - yymmddx\n" + rig.exePath);
    EXPECT_EQ(rig.ui.asked[0].caption, "Error");
    EXPECT_EQ(rig.ui.asked[0].style, kAskOk | kAskIconError);
    EXPECT_EQ(f.LabelInfo.text, "");
    EXPECT_FALSE(f.LabelCreateList.visible);
    EXPECT_FALSE(std::filesystem::exists(updater));
  }
}

// "251201a_sparvane" carries the version mark; "Zentor.exe" does not.
INSTANTIATE_TEST_SUITE_P(
    Window, UploaderCreate,
    ::testing::Values(UpdaterCase{"button", "251201a_sparvane", false, true},
                      UpdaterCase{"switch", "251201a_sparvane", true, true},
                      UpdaterCase{"unmarked_program", "Zentor.exe", false, false},
                      UpdaterCase{"switch_unmarked_program", "Zentor.exe", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sparvane
