// The firmware choice and the upload from the window: every question and
// refusal, the upload's end, the download, and what a job that fails or never
// starts leaves on the status line.
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>

#include "file_contents.h"
#include "kept_records.h"
#include "window_rig.h"

namespace sparvane {
namespace {

using testing::ProfileNamed;
using testing::WindowRig;

// A firmware name that fits the atmega128 unit: no question is expected for it. The kQuestions
// files each change one part of it.
constexpr const char* kFits = "250101C+_Zentor4_B.hex";
constexpr const char* kUploaded = "HEX succesfully uploaded";
// Asked before a running connection is broken. UploadCut answers Yes, so a cut made through
// Connect goes ahead.
constexpr const char* kDisconnectQuestion =
    "Connection is in procces...\nAre you sure to disconnect now ?";

// A normal-mode window connected to the unit, its head read.
struct Connected {
  // Starts the window with the given executable name and package and runs one tick. The unit is
  // not yet linked: tests call ConnectAndRead or SwitchOnUntilLinked themselves.
  explicit Connected(
      const sim::Profile& profile, const std::string& exeName = "Zentor.exe",
      const std::vector<std::pair<std::string, std::optional<std::string>>>& package = {})
      : rig(profile, exeName) {
    rig.Package(package);
    EXPECT_EQ(rig.Start(), std::nullopt);
    rig.Tick();
  }
  explicit Connected(const char* profile) : Connected(ProfileNamed(profile)) {}

  // The form is owned by the rig; this reference stays valid only as long as the Connected object
  // lives.
  TForm1& f() { return *rig.form; }

  // A firmware file for the unit under this name (folders are made).
  std::string Firmware(const std::string& name) {
    // Folders are created because some names, such as "bootloader/…", contain a directory part.
    const std::string path = rig.File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing::WriteFirmware(rig.unit.GetProfile(), path);
    return path;
  }

  // Upload pressed with this file; the tick then checks and asks.
  void PressUpload(const std::string& path) {
    // Only the press happens here; the file's checks and questions come on later ticks.
    f().SetEditFileText(path);
    f().Upload(&f().ButtonUpload);
  }

  // Ticks until nothing is wanted or running any more.
  bool TickUntilQuiet() {
    // True once no upload or download is wanted, no job code is queued and no job is active. False
    // if the rig stops ticking first.
    return rig.TickUntil([&] {
      return f().uploadState == 0 && f().downloadState == 0 && f().channel.jobCode.load() == 0 &&
             !f().channel.jobActive.load();
    });
  }

  // A copy of the simulated unit's flash, used for before and after comparisons.
  std::vector<uint8_t> Flash() { return rig.unit.GetMemories().flash; }
  // The failure kinds of the programming records the window kept.
  std::vector<std::string> KeptKinds() {
    std::vector<std::string> kinds;
    for (const ProgrammingRecord& r : testing::KeptRecords(rig.dir.File("data")))
      kinds.push_back(r.failureKind);
    return kinds;
  }

  WindowRig rig;
};

struct QuestionCase {
  const char* name;
  const char* file;
  const char* question;
};

void PrintTo(const QuestionCase& c, std::ostream* os) {
  *os << c.name;
}

// Each file breaks exactly one rule that kFits meets: the hardware key (Zentor8), the customer
// (C), the date (older), or a "bootloader" folder.
const QuestionCase kQuestions[] = {
    {"WrongHardware", "250101C+_Zentor8_B.hex",
     "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"},
    {"WrongCustomer", "250101C+_Zentor4_C.hex",
     "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nProgram anyway "
     "???"},
    {"Older", "230101C+_Zentor4_B.hex",
     "You tray to upload an older version of HEX !!!\nProgram anyway ???"},
    {"Bootloader", "bootloader/250101C+_Zentor4_B.hex",
     "Name of HEX is bootloader !!!\nProgram anyway ???"},
};

// Each question case runs twice, once answered Yes and once answered No.
class UploadQuestion : public ::testing::TestWithParam<std::tuple<QuestionCase, bool>> {};

TEST_P(UploadQuestion, OnlyYesUploads) {
  const auto& [c, yes] = GetParam();
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  const std::string path = s.Firmware(c.file);
  const std::vector<uint8_t> before = s.Flash();
  // The answer is registered before the press so the rig's UI can give it when the window asks on
  // a later tick.
  s.rig.ui.Answer(c.question, yes ? kAnswerYes : kAnswerNo);
  s.PressUpload(path);
  // The press alone sets uploadState to 1; the question comes only from ticking.
  EXPECT_EQ(s.f().uploadState, 1);
  ASSERT_TRUE(s.TickUntilQuiet());
  ASSERT_EQ(s.rig.ui.asked.size(), 1u) << s.rig.ui.asked.back().text;
  EXPECT_EQ(s.rig.ui.asked[0].text, c.question);
  EXPECT_EQ(s.rig.ui.asked[0].caption, "Warning");
  EXPECT_EQ(s.rig.ui.asked[0].style, kAskYesNo | kAskIconWarning);
  // Yes leads to the upload: the green success text and changed flash.
  if (yes) {
    EXPECT_EQ(s.f().LabelInfo.text, kUploaded);
    EXPECT_NE(s.Flash(), before);
  } else {
    // No leaves flash as it was and the status back on the connection message; a "declined" record
    // is still kept.
    EXPECT_EQ(s.f().LabelInfo.text, "Ignition connected");
    EXPECT_EQ(s.Flash(), before);
  }
  EXPECT_EQ(s.KeptKinds(), std::vector<std::string>{yes ? "ok" : "declined"});
  EXPECT_EQ(s.f().firmwarePath, path);
  // Whichever answer is given, normal mode stays connected.
  EXPECT_TRUE(s.f().channel.WorkerRunning());
}

INSTANTIATE_TEST_SUITE_P(Questions, UploadQuestion,
                         ::testing::Combine(::testing::ValuesIn(kQuestions), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Yes" : "No");
                         });

sim::Profile WithFuseError() {
  sim::Profile p = ProfileNamed("atmega128");
  // Only this fuse byte changes from the atmega128 profile, so the fuse check alone fails.
  p.fuses[3] = 0x88;  // high fuse without bit 6
  return p;
}

// In normal mode an unlocked unit, or one with a fuse error, is refused with an error box. The
// flash stays untouched, a "refused" record is kept and the connection stays up. The third case
// shows that the lock check comes after a Yes to the customer question.
TEST(UploadRefusal, UnlockedOrFuseErrorInNormalMode) {
  struct Case {
    sim::Profile profile;
    std::string file;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {ProfileNamed("atmega128-empty"), kFits, {"Ignition NOT Locked, programming disabled !"}},
      {WithFuseError(), kFits, {"Ignition FUSE error, programming disabled !"}},
      // One question, and Yes still meets the lock check.
      {ProfileNamed("atmega128-empty"),
       "250101C+_Zentor4_C.hex",
       {"Customer subversion of HEX doesn't correspond HW customer subversion !!!\nProgram "
        "anyway ???",
        "Ignition NOT Locked, programming disabled !"}},
  };
  for (const Case& c : cases) {
    Connected s(c.profile);
    ASSERT_TRUE(s.rig.ConnectAndRead());
    const std::vector<uint8_t> before = s.Flash();
    // Every expected text is answered Yes, so the last box is the refusal itself.
    for (const std::string& t : c.texts) s.rig.ui.Answer(t, kAnswerYes);
    s.PressUpload(s.Firmware(c.file));
    ASSERT_TRUE(s.TickUntilQuiet());
    EXPECT_EQ(s.rig.ui.Texts(), c.texts) << c.profile.name;
    EXPECT_EQ(s.rig.ui.asked.back().style, kAskOk | kAskIconError);
    EXPECT_EQ(s.Flash(), before);
    EXPECT_EQ(s.KeptKinds(), std::vector<std::string>{"refused"}) << c.profile.name;
    EXPECT_TRUE(s.f().channel.WorkerRunning()) << "normal mode stays connected";
  }
}

// A missing file is reported at the press itself. No upload is left wanted and no worker starts.
TEST(UploadFile, ThatCannotBeOpenedIsReportedAndNothingConnects) {
  Connected s("atmega128");
  s.PressUpload(s.rig.File("missing.hex"));
  EXPECT_EQ(s.f().LabelInfo.text, "Can't open file !");
  // 160 ticks of 50 ms keep the message for 8 seconds, at priority 20.
  EXPECT_EQ(s.f().statusMessage.ticks, 160);
  EXPECT_EQ(s.f().statusMessage.priority, 20);
  EXPECT_EQ(s.f().uploadState, 0);
  EXPECT_FALSE(s.f().channel.WorkerRunning());
}

// Pressing without a connection starts the worker and keeps the upload wanted. It runs once the
// unit is linked and its head read, without any question for a fitting file.
TEST(UploadFile, UploadConnectsAndUploadsOnceTheHeadIsRead) {
  Connected s("atmega128");
  const std::vector<uint8_t> before = s.Flash();
  s.PressUpload(s.Firmware(kFits));
  EXPECT_TRUE(s.f().channel.WorkerRunning());
  EXPECT_EQ(s.f().uploadState, 1);
  ASSERT_TRUE(s.rig.SwitchOnUntilLinked());
  ASSERT_TRUE(s.rig.TickUntil([&] { return s.f().LabelInfo.text == kUploaded; }))
      << s.rig.Describe();
  EXPECT_TRUE(s.rig.ui.asked.empty());
  EXPECT_NE(s.Flash(), before);
}

TEST(UploadFile, APortThatWillNotOpenLeavesNoUploadWanted) {
  Connected s("atmega128");
  // Two failed opens are set, so the press's connection attempt fails and nothing stays wanted.
  s.rig.ports.failOpens = 2;
  s.PressUpload(s.Firmware(kFits));
  EXPECT_EQ(s.f().uploadState, 0);
  s.f().Connect(&s.f().ButtonConnect);
  ASSERT_TRUE(s.rig.ConnectAndRead());
  // Reconnecting by hand must not bring back the upload that was dropped; jobCode 0 shows that no
  // job is queued.
  s.rig.Tick(3);
  EXPECT_NE(s.f().LabelInfo.text, kUploaded);
  EXPECT_EQ(s.f().channel.jobCode.load(), 0);
}

// A hot key press is ignored while a download is wanted, and for an unknown id. It is accepted
// even with bits set above the id, as with 0x5 << 16.
TEST(UploadHotKey, UploadsButNotWhileADownloadIsWanted) {
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.f().SetEditFileText(s.Firmware(kFits));
  s.f().downloadState = 1;
  s.f().HotKey(TForm1::kHotKeyId);
  EXPECT_EQ(s.f().uploadState, 0);
  s.f().downloadState = 0;
  s.f().HotKey(0x1234);
  EXPECT_EQ(s.f().uploadState, 0);
  s.f().HotKey(0x5 << 16 | TForm1::kHotKeyId);
  EXPECT_EQ(s.f().uploadState, 1);
}

// A good upload sets justProgrammed, a green message and a pending disconnect. The head read after
// it keeps both the message and the note text typed before the upload.
TEST(UploadEnd, TheMessageSurvivesTheHeadReadAndTheNoteIsWritten) {
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.f().SetEditNoteText("ab~c");
  s.PressUpload(s.Firmware(kFits));
  ASSERT_TRUE(s.rig.TickUntil([&] { return s.f().justProgrammed == 1; }));
  EXPECT_EQ(s.f().LabelInfo.text, kUploaded);
  EXPECT_EQ(s.f().LabelInfo.colour, kGreen);
  EXPECT_EQ(s.f().disconnectPending, 1);
  // The head read that follows keeps the message.
  ASSERT_TRUE(s.rig.TickUntil([&] { return s.f().justProgrammed == 0; })) << s.rig.Describe();
  EXPECT_EQ(s.f().LabelInfo.text, kUploaded);
  EXPECT_TRUE(s.f().channel.WorkerRunning()) << "no automatic disconnect asked";
  EXPECT_EQ(s.f().EditNote.text, "ab~c") << "edits survive the head reads after an upload";

  const sim::Layout l = sim::LayoutOf(s.rig.unit.GetProfile());
  const std::vector<uint8_t> flash = s.Flash();
  // The note "ab~c" is stored with '~' written as 0xFF, followed by a 0xFF byte: 'a', 'b', 0xFF,
  // 'c', 0xFF.
  const std::vector<uint8_t> note(flash.begin() + l.noteAddress, flash.begin() + l.noteAddress + 5);
  EXPECT_EQ(note, (std::vector<uint8_t>{'a', 'b', 0xFF, 'c', 0xFF}));

  // 200 ticks of 50 ms after it was shown, the message goes.
  ASSERT_TRUE(s.rig.TickUntil([&] { return s.f().LabelInfo.text.empty(); }, 210));
}

// With auto disconnect on, a good upload on a locked unit stops the worker and posts kPortFreed
// for port 1. The next tick restores the Connect text.
TEST(UploadEnd, ALockedUnitIsDisconnectedWhenAsked) {
  Connected s("atmega128");
  s.f().CheckBoxAutoDisconnect.checked = true;
  // The click handler is called explicitly after setting checked, as a user's click would.
  s.f().CheckBoxAutoDisconnectClick();
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.PressUpload(s.Firmware(kFits));
  ASSERT_TRUE(s.rig.TickUntil([&] { return !s.f().channel.WorkerRunning(); })) << s.rig.Describe();
  EXPECT_EQ(s.f().LabelInfo.text, kUploaded);
  EXPECT_EQ(s.rig.ui.portMessages.back(), (std::pair<int, int>{1, TForm1::kPortFreed}));
  s.rig.Tick();
  EXPECT_EQ(s.f().ButtonConnect.text, "Connect");
}

// Unreadable hex text fails the job. The failure is shown in red at priority 11 with a separate
// detail box, and a "file" record is kept.
TEST(UploadFailure, TheJobsMessageHoldsAgainstALowerOne) {
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  const std::string path = s.rig.File(kFits);
  testing::WriteText(path, ":10000000ZZ\n");
  const std::vector<uint8_t> before = s.Flash();
  s.PressUpload(path);
  ASSERT_TRUE(s.TickUntilQuiet());
  EXPECT_EQ(s.f().LabelInfo.text, "HEX lodaing - failed...") << s.rig.Describe();
  EXPECT_EQ(s.f().LabelInfo.colour, kRed);
  EXPECT_EQ(s.f().statusMessage.priority, 11);
  // The job's result 3 brings its detail in a box of its own.
  ASSERT_EQ(s.rig.ui.asked.size(), 1u);
  EXPECT_EQ(s.rig.ui.asked[0].text.rfind("LoadHex: Error in file (line:1", 0), 0u);
  EXPECT_EQ(s.rig.ui.asked[0].caption, "Error");
  EXPECT_EQ(s.rig.ui.asked[0].style, kAskOk | kAskIconError);
  // Priority 10 is below the job's 11, so the failure text has to stay.
  s.f().ShowStatus("Ignition connected", kButtonFace, 0, 10);
  EXPECT_EQ(s.f().LabelInfo.text, "HEX lodaing - failed...");
  EXPECT_EQ(s.Flash(), before);
  EXPECT_EQ(s.KeptKinds(), std::vector<std::string>{"file"});
}

// A request the worker never takes is dropped 20 ticks after requestTick. With 50 ms ticks that is
// one second.
TEST(UploadTimeout, AJobThatNeverStartsIsDroppedAfterASecond) {
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  const std::vector<uint8_t> before = s.Flash();
  // The worker is held inside its link probe, so the job is never taken up.
  s.rig.ports.holdProbe = 1;
  // The test waits until the worker is parked in the probe, so the upload job cannot be taken
  // before the press.
  ASSERT_TRUE(WaitUntil([&] { return s.rig.ports.held.load() != 0; }));
  s.PressUpload(s.Firmware(kFits));
  s.f().Timer1Timer();
  // After one tick the request has been handed over (state 2) and requestTick records when that
  // happened.
  ASSERT_EQ(s.f().uploadState, 2);
  const int requested = s.f().requestTick;
  // The loop exits at requestTick + 21. Up to that point the timeout text must not appear.
  while (s.f().tick <= requested + 20) {
    EXPECT_NE(s.f().LabelInfo.text, "Timeout operation");
    s.f().Timer1Timer();
  }
  EXPECT_EQ(s.f().LabelInfo.text, "Timeout operation");
  EXPECT_EQ(s.f().LabelInfo.colour, kRed);
  EXPECT_EQ(s.f().channel.jobActive.load(), 0);
  // Once the worker is freed, the stale job must not report an upload end or write the flash, and
  // the window stays connected.
  s.rig.ports.Release();
  s.rig.Tick(5);
  EXPECT_EQ(s.f().LabelInfo.text, "Timeout operation") << "not reported as the upload's end";
  EXPECT_EQ(s.f().uploadState, 0);
  EXPECT_EQ(s.Flash(), before);
  EXPECT_TRUE(s.f().channel.WorkerRunning());
}

// While the worker is held mid-frame, the part progress bar shows, the upload button is disabled
// and the status holds at priority 9. All of this is undone after the success.
TEST(UploadProgress, ShownWhileTheJobRuns) {
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.PressUpload(s.Firmware(kFits));
  // The hold is set after the press but before the first tick, so the worker stops inside the
  // upload job's first frame.
  s.rig.ports.holdFrame = 1;
  s.f().Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return s.rig.ports.held.load() != 0; }));
  s.f().Timer1Timer();
  EXPECT_TRUE(s.f().ProgressBarPart.visible);
  EXPECT_FALSE(s.f().ButtonUpload.enabled);
  EXPECT_EQ(s.f().statusMessage.priority, 9);
  EXPECT_FALSE(s.f().LabelInfo.text.empty());
  s.rig.ports.Release();
  ASSERT_TRUE(s.rig.TickUntil([&] { return s.f().LabelInfo.text == kUploaded; }))
      << s.rig.Describe();
  EXPECT_FALSE(s.f().ProgressBarPart.visible);
  EXPECT_TRUE(s.f().ButtonUpload.enabled);
}

// An upload cut short leaves its programming record: the unit may hold half a
// firmware, and the record is how the plant finds it again.
struct CutCase {
  const char* name;
  std::function<void(Connected&)> cut;
  const char* kind;
  const char* shown = nullptr;  // the status line afterwards, when it says something
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(UploadCut, KeepsTheRecordOfTheAttempt) {
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  // Yes is registered for the disconnect question, so the Disconnected cut is not itself declined.
  s.rig.ui.Answer(kDisconnectQuestion, kAnswerYes);
  s.PressUpload(s.Firmware(kFits));
  // The worker is held in a frame of the upload job until the cut is under way.
  s.rig.ports.holdFrame = 1;
  s.f().Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return s.rig.ports.held.load() != 0; }));
  ASSERT_EQ(s.f().channel.jobCode.load(), JOB_UPLOAD);
  // A cut that stops the worker waits for it: the frame goes once the stop is asked.
  std::atomic<bool> cutDone{false};
  std::thread releaser([&] {
    WaitUntil([&] { return s.f().channel.stopRequest.load() != 0 || cutDone.load(); });
    s.rig.ports.Release();
  });
  GetParam().cut(s);
  cutDone = true;
  releaser.join();
  // The record appears on a later tick, not at the cut. Five more ticks then show that no second
  // record follows.
  ASSERT_TRUE(s.rig.TickUntil([&] { return !s.KeptKinds().empty(); })) << s.rig.Describe();
  s.rig.Tick(5);
  EXPECT_EQ(s.KeptKinds(), std::vector<std::string>{GetParam().kind});
  if (GetParam().shown) {
    EXPECT_EQ(s.f().LabelInfo.text, GetParam().shown);
    EXPECT_EQ(s.f().LabelInfo.colour, kRed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, UploadCut,
    ::testing::Values(CutCase{"Disconnected",
                              [](Connected& s) { s.f().Connect(&s.f().ButtonConnect); }, "stopped"},
                      CutCase{"WindowClosed", [](Connected& s) { EXPECT_TRUE(s.f().CloseForm()); },
                              "stopped"},
                      CutCase{"PortDismounted",
                              [](Connected& s) {
                                // An empty port list makes the connected port look dismounted at
                                // the next list check.
                                s.rig.ports.listed = std::vector<int>{};
                                // The port list is looked at every 20 ticks; the job is held, so
                                // the ticks come without waiting for it.
                                for (int i = 0; i < 20 && s.f().channel.WorkerRunning(); ++i)
                                  s.f().Timer1Timer();
                              },
                              "stopped", "COM port dismounted"},
                      // The link is lost under the job: its failure is told while the window
                      // waits for the unit again.
                      CutCase{"UnitSwitchedOff", [](Connected& s) { s.rig.unit.PowerOff(); },
                              "communication", "Read Head - comunication failed..."}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The upload ended well and the unit went off before a tick saw the end: the
// success is shown and kept, and the head is read once the unit is back.
TEST(UploadEnd, AUnitGoneBeforeTheTickSawTheEnd) {
  // The job ends on the worker's side, and the unit goes off before any tick sees the end. The
  // success must still be shown and kept, with no request queued for the absent unit.
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.PressUpload(s.Firmware(kFits));
  s.f().Timer1Timer();
  ASSERT_EQ(s.f().channel.jobCode.load(), JOB_UPLOAD);
  // Waits until the worker has finished the job, with no tick run since the one that handed it
  // over.
  ASSERT_TRUE(WaitUntil([&] { return s.f().channel.jobActive.load() == 0; }));
  s.rig.unit.PowerOff();
  // Waits until the link is reported lost, so the next tick sees both the job's end and the
  // missing unit.
  ASSERT_TRUE(WaitUntil([&] { return s.f().channel.connected.load() == 0; }));
  s.rig.Tick();
  EXPECT_EQ(s.f().LabelInfo.text, kUploaded);
  EXPECT_EQ(s.KeptKinds(), std::vector<std::string>{"ok"});
  // Nothing is asked of the absent unit: a request would wait and be dropped
  // as "Timeout operation" when it comes back.
  EXPECT_EQ(s.f().channel.jobActive.load(), 0);
  ASSERT_TRUE(s.rig.SwitchOnUntilLinked()) << s.rig.Describe();
  // A head table state of 0 with no active job shows that the head read after the unit's return
  // finished.
  ASSERT_TRUE(s.rig.TickUntil([&] {
    return s.f().ShownHead().hwTableState == 0 && !s.f().channel.jobActive.load();
  })) << s.rig.Describe();
  EXPECT_NE(s.f().LabelInfo.text, "Timeout operation");
}

// At service level 250 with Auto=2, pressing Upload before any head read connects without checking
// the placeholder file text and sets autoMode to 1. Disconnecting through Connect sets it back to
// 2 and drops the wanted upload.
TEST(UploadAutomatic, BeforeAnyHeadReadConnectsWithoutCheckingTheFile) {
  WindowRig rig(ProfileNamed("atmega128"));
  rig.Marker("test_pelmir.txt", "DIAG_SWITCH\n");
  rig.Settings("[BOOTLOADER]\nAuto=2\n");
  ASSERT_EQ(rig.Start(), std::nullopt);
  ASSERT_EQ(rig.form->autoMode, 2);
  rig.form->EditFile.text = "...automatic detection of actual version...";
  rig.form->Upload(&rig.form->ButtonUpload);
  EXPECT_TRUE(rig.form->channel.WorkerRunning());
  EXPECT_EQ(rig.form->uploadState, 1);
  EXPECT_EQ(rig.form->autoMode, 1);
  rig.form->Connect(&rig.form->ButtonConnect);
  EXPECT_EQ(rig.form->autoMode, 2);
  EXPECT_EQ(rig.form->uploadState, 0);
}

// At level 3 the service buttons show but stay disabled and greyed until a head is read. The EE
// label then appears with the unit's EEPROM size.
TEST(ServiceControls, FollowTheUnitsServices) {
  WindowRig rig(ProfileNamed("atmega128"));
  rig.Marker("test_pelmir.txt", "PC3\n");
  ASSERT_EQ(rig.Start(), std::nullopt);
  TForm1& f = *rig.form;
  rig.Tick();
  EXPECT_TRUE(f.ButtonLD.visible);
  EXPECT_FALSE(f.ButtonLD.enabled);
  EXPECT_FALSE(f.LabelEEinfo.visible);
  EXPECT_EQ(f.LabelSTLD1.fontColour, kGrey);
  ASSERT_TRUE(rig.ConnectAndRead());
  rig.Tick();
  EXPECT_TRUE(f.ButtonER.enabled);
  EXPECT_TRUE(f.LabelEEinfo.visible);
  EXPECT_EQ(f.LabelEEinfo.text, "EE:16kB (TWI)");
  EXPECT_EQ(f.LabelEE1.fontColour, kBlack);
}

// ---------------------------------------------------------------- special updater

std::string FirmwareText(const char* profile, const std::string& dir) {
  // Writes a firmware for the profile into dir and returns its text, to be packaged as an entry's
  // content.
  const std::string path = dir + "/fw.hex";
  testing::WriteFirmware(ProfileNamed(profile), path);
  return testing::ReadFile(path);
}

// Fields after firmware: text and style of the one expected box, whether flash changes, the final
// status text, and whether the window ends disconnected.
struct UpdaterCase {
  const char* name;
  const char* profile;
  const char* firmware;
  const char* text;  // the refusal or question; null: none
  int style;
  bool uploads;
  const char* status;  // at the end
  bool disconnects;
};

void PrintTo(const UpdaterCase& c, std::ostream* os) {
  *os << c.name;
}

// Mode 1 with a marked firmware. A wrong hardware or customer is refused with an error box. An
// older file is asked about and not uploaded. Each of these ends disconnected with an empty
// status.
const UpdaterCase kUpdater[] = {
    {"Fits", "atmega128", "250101b_Zentor4_B.hex", nullptr, 0, true, kUploaded, true},
    // The unit's lock state as read before the upload: it stays connected.
    {"UnlockedUnitIsNoReason", "atmega128-empty", "250101b_Zentor4_B.hex", nullptr, 0, true,
     "Ignition connected - NOT LOCKED", false},
    {"WrongHardware", "atmega128", "250101b_Zentor8.hex",
     "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!",
     kAskOk | kAskIconError, false, "", true},
    {"WrongCustomer", "atmega128", "250101b_Zentor4_C.hex",
     "Hardware customer version doesn't correspond to this updater !!!\nPrograming disabled !!!",
     kAskOk | kAskIconError, false, "", true},
    {"OlderDeclined", "atmega128", "230101b_Zentor4_B.hex",
     "You tray to upload an older version of HEX !!!\nProgram anyway ???",
     kAskYesNo | kAskIconWarning, false, "", true},
};

class SpecialUpdater : public ::testing::TestWithParam<UpdaterCase> {};

TEST_P(SpecialUpdater, ChecksTheUnitAndUploadsFromThePackage) {
  const UpdaterCase& c = GetParam();
  // The probe rig only supplies a folder for the firmware text, which must exist before the
  // Connected rig is built with its package.
  WindowRig probe(ProfileNamed(c.profile));
  Connected s(ProfileNamed(c.profile), "Zentor.exe",
              {{c.firmware, FirmwareText(c.profile, probe.dir.File(""))},
               {"240301a_ZIR.exe", std::nullopt}});
  // The package must have put the window in updater mode for these checks to mean anything.
  ASSERT_EQ(Startup().runMode, 1);
  const std::vector<uint8_t> before = s.Flash();
  s.f().Upload(&s.f().ButtonUpload);
  EXPECT_TRUE(s.f().channel.WorkerRunning());
  s.rig.Tick();
  // In this mode the upload button doubles as Disconnect while the worker runs.
  EXPECT_EQ(s.f().ButtonUpload.text, "Disconnect");
  ASSERT_TRUE(s.rig.SwitchOnUntilLinked());
  ASSERT_TRUE(s.rig.TickUntil([&] {
    // Disconnecting cases wait for the worker to stop; the others wait for their final status
    // text.
    return c.disconnects ? !s.f().channel.WorkerRunning() : s.f().LabelInfo.text == c.status;
  })) << s.rig.Describe();
  if (c.text) {
    ASSERT_EQ(s.rig.ui.asked.size(), 1u);
    EXPECT_EQ(s.rig.ui.asked[0].text, c.text);
    EXPECT_EQ(s.rig.ui.asked[0].style, c.style);
    EXPECT_EQ(s.f().LabelInfo1.text, "");
  } else {
    EXPECT_TRUE(s.rig.ui.asked.empty());
  }
  EXPECT_EQ(s.f().LabelInfo.text, c.status);
  EXPECT_EQ(s.Flash() != before, c.uploads);
  s.rig.Tick();
  // The button reads "Upload" again only after the window disconnected.
  EXPECT_EQ(s.f().ButtonUpload.text, c.disconnects ? "Upload" : "Disconnect");
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialUpdater, ::testing::ValuesIn(kUpdater),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpecialUpdater, TheButtonDisconnectsWhileConnected) {
  WindowRig probe(ProfileNamed("atmega128"));
  Connected s(ProfileNamed("atmega128"), "Zentor.exe",
              {{"230101b_Zentor4_B.hex", FirmwareText("atmega128", probe.dir.File(""))},
               {"240301a_ZIR.exe", std::nullopt}});
  // The first press connects and the second stops the worker again.
  s.f().Upload(&s.f().ButtonUpload);
  EXPECT_TRUE(s.f().channel.WorkerRunning());
  s.f().Upload(&s.f().ButtonUpload);
  EXPECT_FALSE(s.f().channel.WorkerRunning());
}

// The note field is loaded only from a unit whose firmware the window shows;
// another unit's note is not the field's to overwrite.
TEST(SpecialUpdater, AUnitWithoutShownFirmwareKeepsItsNote) {
  WindowRig probe(ProfileNamed("atmega128-empty"));
  Connected s(ProfileNamed("atmega128-empty"), "Zentor.exe",
              {{"250101b_Zentor4_B.hex", FirmwareText("atmega128-empty", probe.dir.File(""))},
               {"240301a_ZIR.exe", std::nullopt}});
  const sim::Layout l = sim::LayoutOf(s.rig.unit.GetProfile());
  const std::string kept = "kept note";
  sim::Memories m = s.rig.unit.GetMemories();
  // The note is written into the unit's flash before connecting, so the upload must leave those
  // bytes as they were.
  std::copy(kept.begin(), kept.end(), m.flash.begin() + l.noteAddress);
  std::string error;
  ASSERT_EQ(s.rig.unit.SetMemories(m, error), 0) << error;
  const std::vector<uint8_t> before = s.Flash();

  s.f().Upload(&s.f().ButtonUpload);
  ASSERT_TRUE(s.rig.SwitchOnUntilLinked());
  ASSERT_TRUE(s.rig.TickUntil([&] { return s.f().justProgrammed == 1; })) << s.rig.Describe();
  const std::vector<uint8_t> flash = s.Flash();
  EXPECT_NE(flash, before);
  // 9 is the length of "kept note".
  EXPECT_EQ(std::string(flash.begin() + l.noteAddress, flash.begin() + l.noteAddress + 9), kept);
}

// In fuse tester mode the press wants an upload, but after connecting and a few ticks the wish is
// cleared with an OK status and flash unchanged.
TEST(FuseTester, NeverUploads) {
  Connected s(ProfileNamed("atmega128"), "Zentor.exe", {{"test2.tst", std::nullopt}});
  const std::vector<uint8_t> before = s.Flash();
  s.f().Upload(&s.f().ButtonUpload);
  EXPECT_EQ(s.f().uploadState, 1);
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick(3);
  EXPECT_EQ(s.f().uploadState, 0);
  EXPECT_EQ(s.f().LabelInfo.text, "Ignition connected - OK");
  EXPECT_EQ(s.Flash(), before);
}

// ---------------------------------------------------------------- file choice

struct ChoiceCase {
  const char* name;
  bool connected;
  const char* file;
  const char* question;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

// When connected, a file that breaks a rule is questioned with a "Choose anyway" text; a "BL128W"
// folder counts as bootloader too. When disconnected, only a bootloader folder is questioned.
const ChoiceCase kChoices[] = {
    {"FitsConnected", true, kFits, nullptr},
    {"WrongHardware", true, "250101C+_Zentor8_B.hex",
     "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???"},
    {"WrongCustomer", true, "250101C+_Zentor4_C.hex",
     "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nChoose anyway "
     "???"},
    {"Older", true, "230101C+_Zentor4_B.hex",
     "This is an older version of HEX !!!\nChoose anyway ???"},
    {"Bootloader", true, "BL128W/250101C+_Zentor4_B.hex",
     "Name of HEX is bootloader !!!\nChoose anyway ???"},
    {"AnyNameDisconnected", false, "250101C+_Zentor8_C.hex", nullptr},
    {"BootloaderDisconnected", false, "Bootloader/x.hex",
     "Bootloader HEX choosen...\nAre you sure to use it ?"},
};

// Each choice case runs with Yes and with No as the answer.
class FileChoice : public ::testing::TestWithParam<std::tuple<ChoiceCase, bool>> {};

TEST_P(FileChoice, AsksWhatTheFileDoesNotFit) {
  const auto& [c, yes] = GetParam();
  Connected s("atmega128");
  if (c.connected) {
    ASSERT_TRUE(s.rig.ConnectAndRead());
  }
  // A previous path is set so the test can see whether the dialog keeps or replaces it.
  s.f().SetEditFileText("/old.hex");
  const std::string path = s.rig.File(c.file);
  // The rig's file dialog returns this path when the window opens it.
  s.rig.ui.dialogPaths.push_back(path);
  if (c.question) s.rig.ui.Answer(c.question, yes ? kAnswerYes : kAnswerNo);
  s.f().SetFile(&s.f().ButtonSetFile);
  ASSERT_EQ(s.rig.ui.dialogs.size(), 1u);
  const FileDialogOptions& o = s.rig.ui.dialogs[0];
  // The dialog opens on the current file with the hex filter selected and requires the chosen file
  // to exist.
  EXPECT_EQ(o.fileName, "/old.hex");
  EXPECT_EQ(o.filter,
            "Hex files (*.hex + *.mot)|*.hex;*.mot|Intel hex (*.hex)|*.hex|Motorola hex "
            "(*.mot)|*.mot|All files (*.*)|*.*");
  EXPECT_EQ(o.filterIndex, 1);
  EXPECT_TRUE(o.mustExist);
  EXPECT_EQ(s.rig.ui.Texts(),
            c.question ? std::vector<std::string>{c.question} : std::vector<std::string>{});
  // A file is taken when no question was asked or the answer was Yes; otherwise the old path stays
  // in both fields.
  const bool taken = !c.question || yes;
  EXPECT_EQ(s.f().firmwarePath, taken ? path : "/old.hex");
  EXPECT_EQ(s.f().EditFile.text, taken ? path : "/old.hex");
}

INSTANTIATE_TEST_SUITE_P(Choices, FileChoice,
                         ::testing::Combine(::testing::ValuesIn(kChoices), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Yes" : "No");
                         });

// The executable dialog opens with no file name. Its folder is the program's own, or the folder
// given after "/EXEDIR" at start. Nothing is chosen, so the path stays.
TEST(FileChoiceFromExe, StartsInTheProgramsFolderOrTheGivenOne) {
  for (bool exeDir : {false, true}) {
    WindowRig rig(ProfileNamed("atmega128"));
    ASSERT_EQ(rig.Start(exeDir ? std::vector<std::string>{"/EXEDIR", "/srv/updaters"}
                               : std::vector<std::string>{}),
              std::nullopt);
    rig.form->SetEditFileText("/old.hex");
    rig.form->SetFile(&rig.form->ButtonSetFileExe);
    ASSERT_EQ(rig.ui.dialogs.size(), 1u);
    EXPECT_EQ(rig.ui.dialogs[0].fileName, "");
    EXPECT_EQ(rig.ui.dialogs[0].initialDir, exeDir ? "/srv/updaters" : rig.File(""));
    EXPECT_EQ(rig.form->firmwarePath, "/old.hex") << "cancelled";
  }
}

// Choosing another updater copies its packaged firmware to config/sparvane/from_exe/<entry> and
// selects that copy. For the entry with a slash nothing is written there, and the executable's own
// path is kept as firmwarePath.
TEST(FileChoiceFromExe, TakesTheFirmwareOutOfAnotherUpdater) {
  struct Case {
    const char* firmwareEntry;
    bool taken;
  };
  for (const Case& c : {Case{"250101b_Zentor4_B.hex", true}, Case{"250101b_/x.hex", false}}) {
    WindowRig rig(ProfileNamed("atmega128"));
    ASSERT_EQ(rig.Start(), std::nullopt);
    const std::string text = FirmwareText("atmega128", rig.dir.File(""));
    const std::string updater = rig.File("240301a_Zentor4.exe");
    testing::WriteText(updater,
                       "\x7f"
                       "ELF another updater");
    // The entries are attached to the other updater's file rather than to this window's
    // executable.
    rig.Package({{c.firmwareEntry, text}, {"240301a_ZIR.exe", std::nullopt}}, updater);
    rig.ui.dialogPaths.push_back(updater);
    rig.form->SetFile(&rig.form->ButtonSetFileExe);
    const std::string out = rig.File(std::string("config/sparvane/from_exe/") + c.firmwareEntry);
    if (c.taken) {
      EXPECT_EQ(rig.form->firmwarePath, out);
      EXPECT_EQ(testing::ReadFile(out), text);
    } else {
      EXPECT_EQ(rig.form->firmwarePath, updater) << "an entry name that leaves the folder";
      EXPECT_FALSE(std::filesystem::exists(rig.File("config/sparvane/x.hex")));
    }
  }
}

// ---------------------------------------------------------------- download

TEST(DownloadName, CarriesTheVersionAndHardwareUnlessItDoesAlready) {
  Connected s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick();
  const std::string dir = s.rig.File("");
  s.f().saveDialog1Path = dir + "dump.hex";
  EXPECT_EQ(s.f().DownloadFileName(), dir + "240314C+Zentor4_dump.hex");
  s.f().saveDialog1Path = dir + "240314C+Zentor4_x.hex";
  EXPECT_EQ(s.f().DownloadFileName(), dir + "240314C+Zentor4_x.hex");

  s.f().saveDialog1Path = dir + "dump.hex";
  // Setting downloadState to 1 asks for the download on the next ticks. The stored file is then
  // selected as firmwarePath and shown in EditFile.
  s.f().downloadState = 1;
  ASSERT_TRUE(s.TickUntilQuiet());
  EXPECT_EQ(s.f().LabelInfo.text, "HEX succesfully stored");
  EXPECT_EQ(s.f().firmwarePath, dir + "240314C+Zentor4_dump.hex");
  EXPECT_EQ(s.f().EditFile.text, s.f().firmwarePath);
  EXPECT_TRUE(std::filesystem::exists(s.f().firmwarePath));
}

}  // namespace
}  // namespace sparvane
