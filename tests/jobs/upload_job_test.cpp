#include "jobs/upload_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "jobs/info_layout.h"
#include "jobs/job_texts.h"
#include "jobs/sim_fixture.h"
#include "jobs/version_stamp.h"
#include "scoped_startup_state.h"
#include "sim/profile.h"
#include "temp_dir.h"

namespace sparvane {
namespace {

using testing::TempDir;

namespace fs = std::filesystem;
using testing::FrameCommand;
using testing::SimLink;

constexpr uint8_t kPageWrite = frame::SND_DATA | frame::kErasePage | frame::kWritePage;
// The mark of the file name below: 'C' stable, 15 March 2024.
constexpr VersionStamp kFileStamp = {'C' | 0x80, 15, 3, 24};
constexpr const char* kFileName = "240315C+_Zentor.hex";

// jobStep while the named steps of the upload run.
constexpr int kReadHeadRunning = RunningStep(UPLOAD_READ_HEAD);
constexpr int kLockSignStep = RunningStep(UPLOAD_LOCK_SIGN);
constexpr int kPagesStep = RunningStep(UPLOAD_PAGES);
constexpr int kVerifyStep = RunningStep(UPLOAD_VERIFY);
constexpr int kLockStep = RunningStep(UPLOAD_LOCK);
constexpr int kFinishStep = RunningStep(UPLOAD_FINISH);

bool WordLayoutFamily(int family) {
  return family == FAMILY_DSPIC30F || family == FAMILY_SH2;
}

// The end of the pages an upload touches: the bootloader of an SH-2 lies inside its image.
int PagesEnd(const sim::Layout& l) {
  return l.codeStart > l.imageStart && l.codeStart < l.imageEnd ? l.codeStart : l.imageEnd;
}

// SPARVANE_MARKER_DIR for the life of the object.
class MarkerDir {
 public:
  explicit MarkerDir(const std::string& dir) {
    if (const char* old = std::getenv("SPARVANE_MARKER_DIR")) old_ = old;
    setenv("SPARVANE_MARKER_DIR", dir.c_str(), 1);
  }
  ~MarkerDir() {
    if (old_) {
      setenv("SPARVANE_MARKER_DIR", old_->c_str(), 1);
    } else {
      unsetenv("SPARVANE_MARKER_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A firmware image for the unit: code at the start, a half page in the
// middle, the pages around 0xF80 (where an SH-2 keeps its note and info block)
// and the very end of the image, which on an Atmel ends inside a page.
struct Firmware {
  std::vector<uint8_t> bytes;  // image size, 0xFF = nothing
  std::string path;
};

Firmware MakeFirmware(const sim::Profile& p, const TempDir& dir) {
  const sim::Layout l = sim::LayoutOf(p);
  const int start = l.imageStart;
  const int end = PagesEnd(l);
  THexFile image(static_cast<uint32_t>(l.imageEnd));
  std::mt19937 random(7);
  auto fill = [&](int from, int to) {
    for (int a = std::max(from, start); a < std::min(to, end); ++a) {
      image.data[a] = static_cast<uint8_t>(random());
    }
  };
  const int ps = p.pageSize;
  fill(start, start + 3 * ps);
  fill(start + 10 * ps, start + 10 * ps + ps / 2);
  fill(0xF00, 0x1000);
  fill(end - 40, end);
  Firmware f{image.data, dir.File(kFileName)};
  EXPECT_EQ(image.StoreHex(f.path), 0) << image.hexError;
  return f;
}

struct InfoOnUnit {
  std::array<uint8_t, INFO_SIZE> info;
  std::vector<uint8_t> stored;  // as the flash holds it
};

InfoOnUnit ReadInfo(const sim::Profile& p, const std::vector<uint8_t>& flash) {
  const sim::Layout l = sim::LayoutOf(p);
  InfoOnUnit r;
  r.stored.assign(flash.begin() + l.infoAddress, flash.begin() + l.infoAddress + l.infoSize);
  if (WordLayoutFamily(p.family)) {
    DecodeWordInfo(r.stored.data(), r.info);
  } else {
    std::copy_n(r.stored.begin(), INFO_SIZE, r.info.begin());
  }
  return r;
}

bool InHead(const sim::Layout& l, int a) {
  return (a >= l.noteAddress && a < l.noteAddress + kNoteSize) ||
         (a >= l.infoAddress && a < l.infoAddress + l.infoSize);
}

// The image's pages on the unit, but for what the bootloader keeps for itself
// and the note and info block, which the finish step rewrites.
::testing::AssertionResult ImageInFlash(const sim::Profile& p, const Firmware& fw,
                                        const std::vector<uint8_t>& flash) {
  const sim::Layout l = sim::LayoutOf(p);
  const bool words = WordLayoutFamily(p.family);
  for (int a = l.imageStart; a < PagesEnd(l); ++a) {
    if (InHead(l, a) || (words && a < 8)) continue;
    if (flash[a] != fw.bytes[a]) {
      return ::testing::AssertionFailure()
             << "flash byte 0x" << std::hex << a << " is 0x" << int{flash[a]}
             << ", the image has 0x" << int{fw.bytes[a]};
    }
  }
  return ::testing::AssertionSuccess();
}

std::string NoteText(int i) {
  return "workshop note " + std::to_string(i) + std::string(150, '#');
}

TEST(UploadNote, FilledAsTheWindowFillsIt) {
  DeviceHead head;
  SetNoteToWrite(head, "a~b");
  EXPECT_EQ(head.noteToWrite[0], 'a');
  EXPECT_EQ(head.noteToWrite[1], 0xFF);
  EXPECT_EQ(head.noteToWrite[2], 'b');
  EXPECT_TRUE(std::all_of(head.noteToWrite.begin() + 3, head.noteToWrite.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

// A profile name as a test name ('-' is not allowed there).
std::string ProfileTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

const auto kOneUnitOfEachFamily =
    ::testing::Values("atmega328", "atmega128", "sh7047", "samc21", "dspic30f4011");

// ---------------------------------------------------------------- a whole upload

class UploadJobOnUnit : public ::testing::TestWithParam<const char*> {};

TEST_P(UploadJobOnUnit, LeavesTheImageInFlashAndFinishesTheBootRecord) {
  const sim::Profile& p = *sim::FindProfile(GetParam());
  const sim::Layout l = sim::LayoutOf(p);
  TempDir dir;
  WriteText(dir.File("test_pelmir.txt"), "PC17\n");
  MarkerDir marker(dir.File(""));
  Firmware fw = MakeFirmware(p, dir);
  const std::vector<uint8_t> before = sim::InitialMemories(p).flash;
  const InfoOnUnit old = ReadInfo(p, before);

  SimLink link(p);
  ASSERT_TRUE(link.Connect());
  const std::time_t t0 = std::time(nullptr);
  ASSERT_EQ(link.ch.RequestUpload(fw.path, nullptr, NoteText(1)), REQUEST_OK);
  ASSERT_TRUE(link.WaitJob());
  const std::time_t t1 = std::time(nullptr);
  ASSERT_EQ(link.ch.jobResult, 0) << link.ch.errorText << " / " << link.ch.resultDetail;

  const sim::Memories m = link.unit.GetMemories();
  const int end = PagesEnd(l);
  const bool words = WordLayoutFamily(p.family);
  for (int a = 0; a < p.flashSize; ++a) {
    if (InHead(l, a)) continue;
    const bool image = a >= l.imageStart && a < end && !(words && a < 8);
    const uint8_t want = image ? fw.bytes[a] : before[a];
    ASSERT_EQ(m.flash[a], want) << "flash byte 0x" << std::hex << a
                                << (image ? " of the image" : " outside the image");
  }

  const InfoOnUnit now = ReadInfo(p, m.flash);
  const auto& info = now.info;
  EXPECT_EQ(info[INFO_BOOT_STATE], kStableFirmware);
  EXPECT_TRUE(std::equal(kFileStamp.begin(), kFileStamp.end(), &info[INFO_HEX_STAMP]));
  uint32_t programmed = 0;
  for (int i = 3; i >= 0; --i) programmed = programmed << 8 | info[INFO_PROGRAMMED_TIME + i];
  EXPECT_GE(programmed, static_cast<uint32_t>(t0));
  EXPECT_LE(programmed, static_cast<uint32_t>(t1));

  const uint8_t* serial = &info[INFO_SERIAL_NUMBER];
  if (p.variant == sim::Variant::kCorrect) {
    EXPECT_TRUE(std::equal(serial, serial + 8, &old.info[INFO_SERIAL_NUMBER]))
        << "a valid serial number stays";
  } else {
    // None, or one with a date out of range: a new one from this station.
    EXPECT_EQ(serial[1], 17) << "the station's test level";
    std::tm t{};
    localtime_r(&t1, &t);
    EXPECT_EQ(serial[7], t.tm_year + 1900 - 2000);
    EXPECT_LE(serial[2], 59);
    EXPECT_LE(serial[4], 23);
    EXPECT_GE(serial[5], 1);
  }
  if (p.family == FAMILY_ATMEL) {
    const uint8_t table[6] = {p.commandSetByte,
                              p.bootLength,
                              static_cast<uint8_t>(p.hardwareKey),
                              static_cast<uint8_t>(p.hardwareKey >> 8),
                              p.customerCode,
                              p.processorType};
    EXPECT_TRUE(std::equal(table, table + 6, &info[INFO_HW_COPY]));
    EXPECT_EQ(info[INFO_CUSTOMER_COPY], p.customerCode);
  }
  if (words) {
    EXPECT_TRUE(std::equal(fw.bytes.begin(), fw.bytes.begin() + 8, now.stored.begin()))
        << "the word layout keeps the firmware's start vector";
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8, m.flash.begin()))
        << "the bootloader's own start vector stays at 0";
  }
  EXPECT_EQ(link.ch.head.info, info) << "the head keeps what was written";

  if (p.family == FAMILY_DSPIC30F) {
    EXPECT_TRUE(std::equal(before.begin() + l.noteAddress, before.begin() + l.infoAddress,
                           m.flash.begin() + l.noteAddress))
        << "a dsPIC30F has no note";
  } else {
    const std::string note = NoteText(1).substr(0, kNoteSize);
    EXPECT_EQ(
        std::string(m.flash.begin() + l.noteAddress, m.flash.begin() + l.noteAddress + kNoteSize),
        note);
  }

  // Read back as the window would: a correct, stable firmware.
  ASSERT_EQ(link.ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(link.WaitJob());
  ASSERT_EQ(link.ch.jobResult, 0) << link.ch.resultDetail;
  EXPECT_EQ(link.ch.head.firmwareState, 0);
  EXPECT_EQ(link.ch.head.bootState(), kStableFirmware);
}

INSTANTIATE_TEST_SUITE_P(UploadFamilies, UploadJobOnUnit,
                         ::testing::Values("atmega128", "atmega128-empty", "atmega328",
                                           "atmega328-corrupt", "atmega-unknown",
                                           "dspic30f4011-empty", "dspic30f4011-corrupt", "sh7047",
                                           "sh7047-empty", "samc21", "samc21-corrupt"),
                         ProfileTestName);

// Without a note text in the request the unit keeps its note, whatever the
// channel's noteToWrite held before.
TEST(UploadNote, WithoutATextTheUnitKeepsItsNote) {
  for (const char* profile : {"atmega128", "sh7047", "samc21"}) {
    SCOPED_TRACE(profile);
    const sim::Profile& p = *sim::FindProfile(profile);
    const sim::Layout l = sim::LayoutOf(p);
    TempDir dir;
    Firmware fw = MakeFirmware(p, dir);
    const std::vector<uint8_t> before = sim::InitialMemories(p).flash;
    SimLink link(p);
    ASSERT_TRUE(link.Connect());
    SetNoteToWrite(link.ch.head, "stale text of an earlier unit");
    ASSERT_EQ(link.ch.RequestUpload(fw.path, nullptr), REQUEST_OK);
    ASSERT_TRUE(link.WaitJob());
    ASSERT_EQ(link.ch.jobResult, 0) << link.ch.errorText << " / " << link.ch.resultDetail;
    const std::vector<uint8_t> after = link.unit.GetMemories().flash;
    EXPECT_TRUE(std::equal(before.begin() + l.noteAddress,
                           before.begin() + l.noteAddress + kNoteSize,
                           after.begin() + l.noteAddress));
  }
}

// ---------------------------------------------------------------- frames of a job

// What the host sent, with the step it was in.
struct SentFrame {
  int step;
  std::vector<uint8_t> bytes;
  int timeoutMs;  // the read time-out for its answer
  int command() const { return FrameCommand(bytes); }
  bool IsSpecial(uint8_t code) const {
    return command() == frame::SND_SPEC && bytes.size() > 2 && bytes[2] == code;
  }
};

// Records every frame and calls `act` on it first (with the number of page
// writes of the upload step so far, this one included). Attached before the
// worker starts; read once it has ended.
struct Tap {
  std::vector<SentFrame> frames;
  int uploadWrites = 0;
  std::function<void(std::vector<uint8_t>& bytes, int step)> act;

  void Attach(SimLink& link) {
    link.port->onWrite = [this, &link](std::vector<uint8_t>& bytes) {
      const int step = link.ch.jobStep.load();
      if (FrameCommand(bytes) < 0) return;  // a probe
      if (step == kPagesStep && bytes[0] == kPageWrite) ++uploadWrites;
      if (act) act(bytes, step);
      frames.push_back({step, bytes, link.port->readTimeoutMs.load()});
    };
  }
  int Count(const std::function<bool(const SentFrame&)>& pred) const {
    return static_cast<int>(std::count_if(frames.begin(), frames.end(), pred));
  }
  int InStep(int step) const {
    return Count([step](const SentFrame& f) { return f.step == step; });
  }
  // Rounds of the page upload: each begins with SND_SPEC 0xA0 (the SAM C sends
  // it in the step before).
  int UploadRounds() const {
    return Count([](const SentFrame& f) { return f.step == kPagesStep && f.IsSpecial(0xA0); });
  }
};

// Flips a data bit of a frame on its way and mends the CRC, so the unit takes
// the frame and stores what it did not get: a page that does not program right.
void SpoilData(std::vector<uint8_t>& bytes) {
  bytes[10] ^= 0x04;
  const size_t n = bytes.size() - 2;
  const uint16_t crc = frame::Crc16(bytes.data(), n);
  bytes[n] = static_cast<uint8_t>(crc);
  bytes[n + 1] = static_cast<uint8_t>(crc >> 8);
}

struct Upload {
  explicit Upload(const char* profile) : p(*sim::FindProfile(profile)), link(p) {
    fw = MakeFirmware(p, dir);
  }
  // The worker goes first: the closing frames still pass the tap.
  ~Upload() { link.ch.StopWorker(); }
  ::testing::AssertionResult Run() {
    tap.Attach(link);
    if (auto c = link.Connect(); !c) return c;
    if (link.ch.RequestUpload(fw.path, nullptr) != REQUEST_OK) {
      return ::testing::AssertionFailure() << "request refused";
    }
    auto done = link.WaitJob();
    result = link.ch.jobResult;
    kind = link.ch.failureKind;
    error = link.ch.errorText;
    detail = link.ch.resultDetail;
    // Once the worker is gone, what the tap recorded stays put while the test reads it.
    link.ch.StopWorker();
    return done;
  }

  // The job's outcome, as it was when the job ended.
  int result = -1;
  FailureKind kind = FailureKind::kNone;
  std::string error;
  std::string detail;

  const sim::Profile& p;
  TempDir dir;
  Firmware fw;
  SimLink link;
  Tap tap;
};

// ---------------------------------------------------------------- faults

struct LineFault {
  const char* what;
  std::function<void(SimLink&, std::vector<uint8_t>&)> act;
};

class UploadLineFaults : public ::testing::TestWithParam<const char*> {};

// Each fault hits the third page write; the page is written again and the
// upload ends as if nothing happened.
TEST_P(UploadLineFaults, AreRetriedAndTheUploadSucceeds) {
  Upload clean(GetParam());
  ASSERT_TRUE(clean.Run());
  ASSERT_EQ(clean.result, 0) << clean.error;
  const int cleanWrites = clean.tap.uploadWrites;

  const LineFault faults[] = {
      {"NACK from the unit",
       [](SimLink& l, std::vector<uint8_t>&) { l.unit.SetFaults({.nackFrame = 1}); }},
      {"answer with an index too far",
       [](SimLink& l, std::vector<uint8_t>&) { l.unit.SetFaults({.badIndexFrame = 1}); }},
      {"byte lost on the way to the unit",
       [](SimLink&, std::vector<uint8_t>& b) { b.erase(b.begin() + 20); }},
      {"byte damaged on the way to the unit",
       [](SimLink&, std::vector<uint8_t>& b) { b[20] ^= 1; }},
      {"acknowledge lost on the way back",
       [](SimLink& l, std::vector<uint8_t>&) { l.port->dropReads = 1; }},
  };
  for (const LineFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    bool fired = false;
    Upload u(GetParam());
    u.tap.act = [&](std::vector<uint8_t>& bytes, int step) {
      if (!fired && step == kPagesStep && bytes[0] == kPageWrite && u.tap.uploadWrites == 3) {
        fired = true;
        fault.act(u.link, bytes);
      }
    };
    ASSERT_TRUE(u.Run());
    EXPECT_EQ(u.result, 0) << u.error << " / " << u.detail;
    EXPECT_GT(u.tap.uploadWrites, cleanWrites) << "the page went out again";
    const auto flash = u.link.unit.GetMemories().flash;
    EXPECT_TRUE(ImageInFlash(u.p, u.fw, flash));
    EXPECT_EQ(ReadInfo(u.p, flash).info[INFO_BOOT_STATE], kStableFirmware);
  }
}

INSTANTIATE_TEST_SUITE_P(UploadFamilies, UploadLineFaults, kOneUnitOfEachFamily, ProfileTestName);

struct SilentCase {
  const char* profile;
  int step;
  int frame;  // the unit falls silent at this frame of the step
  int result;
  const char* message;
};

TEST(UploadSilentUnit, EndsTheJobWithTheStepsTextAndTheFrameDetail) {
  const SilentCase cases[] = {
      {"atmega328", kReadHeadRunning, 3, 1, text::kReadHeadFailed},
      {"atmega328", kLockSignStep, 1, 2, text::kBootLockFailed},
      {"atmega328", kPagesStep, 12, 2, text::kUploadingFailed},
      {"sh7047", kPagesStep, 12, 2, text::kUploadingFailed},
      {"atmega328", kVerifyStep, 5, 2, text::kVerifyingFailed},
      {"atmega128-empty", kLockStep, 1, 2, text::kLockingFusesFailed},
      {"samc21", kFinishStep, 4, 2, text::kFinishFailed},
      {"dspic30f4011", kFinishStep, 1, 2, text::kFinishFailed},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " step " + std::to_string(c.step));
    int seen = 0;
    Upload u(c.profile);
    u.tap.act = [&](std::vector<uint8_t>&, int step) {
      if (step == c.step && ++seen == c.frame) u.link.unit.SetFaults({.silentFromFrame = 1});
    };
    ASSERT_TRUE(u.Run());
    EXPECT_EQ(u.result, c.result);
    EXPECT_EQ(u.kind, FailureKind::kCommunication);
    EXPECT_EQ(u.error, c.message);
    const std::string& detail = u.detail;
    EXPECT_TRUE(detail.rfind("<NO ack/nack> [", 0) == 0 ||
                detail.rfind("<error rdmsg WHAT> [", 0) == 0)
        << detail;
    EXPECT_EQ(detail.substr(detail.size() - 3), "..]") << detail;
    if (c.step <= 5) {
      EXPECT_EQ(u.link.unit.GetMemories().flash, sim::InitialMemories(u.p).flash)
          << "nothing was changed yet";
    }
  }
}

struct MismatchCase {
  const char* profile;
  int spoiledRounds;
  int result;
};

// A page that does not take its data: the upload runs once more, and when the
// page still reads back wrong the job gives up.
TEST(UploadVerifyMismatch, RunsTheUploadOnceMoreThenGivesUp) {
  const MismatchCase cases[] = {
      {"atmega328", 1, 0},
      {"atmega328", 2, 2},
      {"sh7047", 2, 2},
  };
  for (const MismatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + ", spoiled rounds " + std::to_string(c.spoiledRounds));
    Upload u(c.profile);
    u.tap.act = [&](std::vector<uint8_t>& bytes, int step) {
      // The third page write of a round; the rounds are counted by their first frame.
      const int round = u.tap.UploadRounds();
      int inRound = 0;
      for (auto it = u.tap.frames.rbegin(); it != u.tap.frames.rend(); ++it) {
        if (it->step == kPagesStep && it->IsSpecial(0xA0)) break;
        if (it->step == kPagesStep && it->bytes[0] == kPageWrite) ++inRound;
      }
      if (step == kPagesStep && bytes[0] == kPageWrite && inRound == 2 &&
          round <= c.spoiledRounds) {
        SpoilData(bytes);
      }
    };
    ASSERT_TRUE(u.Run());
    EXPECT_EQ(u.tap.UploadRounds(), 2);
    EXPECT_EQ(u.result, c.result) << u.error;
    const auto flash = u.link.unit.GetMemories().flash;
    if (c.result == 0) {
      EXPECT_TRUE(ImageInFlash(u.p, u.fw, flash));
    } else {
      EXPECT_EQ(u.error, text::kVerifyMismatch);
      EXPECT_EQ(u.kind, FailureKind::kVerify);
      EXPECT_EQ(u.detail, "");
      EXPECT_EQ(u.tap.InStep(kLockStep) + u.tap.InStep(kFinishStep), 0)
          << "nothing after the verification";
      EXPECT_NE(ReadInfo(u.p, flash).info[INFO_BOOT_STATE], kStableFirmware);
    }
  }
}

struct FinishCase {
  int spoiled;  // writes of the info block that do not take; -1 all
  int result;
  int writes;  // writes of the info block in all
};

// The info block is read back after each write and written again, three times
// in a pass, four passes in all.
TEST(UploadFinishBlock, IsWrittenUntilItReadsBackRight) {
  const FinishCase cases[] = {{0, 0, 1}, {1, 0, 2}, {3, 0, 4}, {-1, 2, 12}};
  for (const FinishCase& c : cases) {
    SCOPED_TRACE("spoiled writes " + std::to_string(c.spoiled));
    int infoWrites = 0;
    bool inNote = false;
    Upload u("atmega328");
    u.tap.act = [&](std::vector<uint8_t>& bytes, int step) {
      if (step != 13) return;
      // SET_ADR to the note ends the info block's part (atmega328: note 0x6F00).
      if (bytes[0] == frame::SET_ADR && bytes[2] == 0x00 && bytes[3] == 0x6F) inNote = true;
      if (bytes[0] == kPageWrite && !inNote) {
        ++infoWrites;
        if (c.spoiled < 0 || infoWrites <= c.spoiled) SpoilData(bytes);
      }
    };
    ASSERT_TRUE(u.Run());
    EXPECT_EQ(u.result, c.result) << u.error;
    EXPECT_EQ(infoWrites, c.writes);
    const auto info = ReadInfo(u.p, u.link.unit.GetMemories().flash).info;
    if (c.result == 0) {
      EXPECT_EQ(info, u.link.ch.head.info);
    } else {
      EXPECT_EQ(u.error, text::kFinishFailed);
      EXPECT_EQ(u.detail.rfind("<block at 0x06fd0 reads back different>", 0), 0u) << u.detail;
    }
  }
}

class UploadPowerCycle : public ::testing::TestWithParam<const char*> {};

// The power fails while a page is written: the unit restarts in its bootloader
// with an erased page; the job must not end as a success.
TEST_P(UploadPowerCycle, DuringThePageWritesNeverEndsInSuccess) {
  for (int write : {1, 2, 5}) {
    SCOPED_TRACE("power fails at page write " + std::to_string(write));
    bool armed = false;
    Upload u(GetParam());
    u.tap.act = [&](std::vector<uint8_t>&, int step) {
      if (step == kPagesStep && !armed) {
        armed = true;
        u.link.unit.SetFaults({.powerCycleAtWrite = write});
      }
    };
    ASSERT_TRUE(u.Run());
    EXPECT_NE(u.result, 0);
    EXPECT_NE(u.error, "");
    EXPECT_NE(ReadInfo(u.p, u.link.unit.GetMemories().flash).info[INFO_BOOT_STATE], kStableFirmware)
        << "the unit stays in its bootloader";
  }
}

INSTANTIATE_TEST_SUITE_P(UploadFamilies, UploadPowerCycle, kOneUnitOfEachFamily, ProfileTestName);

struct StopCase {
  const char* profile;
  std::vector<int> signBytes;  // where the stable sign lies in the stored info block
};

// The stop comes at the third page write; by then the stable sign is cleared.
TEST(UploadStopWorker, EndsTheJobAsBrokenWithTheSignCleared) {
  const StopCase cases[] = {
      {"atmega128", {47}}, {"atmega328", {47}}, {"dspic30f4011", {40, 41}},
      {"sh7047", {41}},    {"samc21", {47}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.profile);
    std::atomic<bool> reached{false};
    Upload u(c.profile);
    u.tap.act = [&](std::vector<uint8_t>& bytes, int step) {
      if (step == kPagesStep && bytes[0] == kPageWrite && u.tap.uploadWrites == 3) {
        reached = true;
        // Hold the worker here until the stop is on its way.
        WaitUntil([&] { return u.link.ch.StopRequested(); });
      }
    };
    u.tap.Attach(u.link);
    ASSERT_TRUE(u.link.Connect());
    ASSERT_EQ(u.link.ch.RequestUpload(u.fw.path, nullptr), REQUEST_OK);
    ASSERT_TRUE(WaitUntil([&] { return reached.load(); }));
    EXPECT_EQ(u.link.ch.StopWorker(), 0);
    EXPECT_FALSE(u.link.ch.WorkerRunning());
    EXPECT_EQ(u.link.ch.jobActive.load(), 0);
    EXPECT_EQ(u.link.ch.jobResult, -1);
    EXPECT_EQ(u.link.ch.resultDetail, "Running process broken");
    EXPECT_EQ(u.tap.InStep(kVerifyStep) + u.tap.InStep(kFinishStep), 0);
    const sim::Layout l = sim::LayoutOf(u.p);
    const auto flash = u.link.unit.GetMemories().flash;
    const auto before = sim::InitialMemories(u.p).flash;
    EXPECT_EQ(ReadInfo(u.p, before).info[INFO_BOOT_STATE], kStableFirmware);
    for (int at : c.signBytes) {
      EXPECT_EQ(flash[l.infoAddress + at], 0xFF) << "stored info byte " << at;
    }
  }
}

// ---------------------------------------------------------------- step choices

struct VerifyCase {
  const char* profile;
  int skip;
  bool reads;  // pages are read back in the verification step
};

TEST(UploadVerifyStep, ReadsPagesOnlyForBasicBootloadersWithoutTheMarker) {
  const VerifyCase cases[] = {
      {"atmega328", 0, true},  {"sh7047", 0, true},  {"atmega328", 1, false},
      {"atmega128", 0, false}, {"samc21", 0, false},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " skipVerify " + std::to_string(c.skip));
    Upload u(c.profile);
    {
      ScopedStartupState startup;
      StartupState marker = Startup();
      marker.skipVerify = c.skip;
      startup.Set(std::move(marker));
      ASSERT_TRUE(u.Run());
    }
    EXPECT_EQ(u.result, 0) << u.error;
    const int reads = u.tap.Count([](const SentFrame& f) {
      return f.step == kVerifyStep && f.command() == (frame::GET_DATA | frame::kReadPage);
    });
    if (c.reads) {
      const sim::Layout l = sim::LayoutOf(u.p);
      EXPECT_EQ(reads, (PagesEnd(l) - l.imageStart + u.p.pageSize - 1) / u.p.pageSize)
          << "every page below the bootloader";
    } else {
      EXPECT_EQ(u.tap.InStep(kVerifyStep), 0);
    }
    EXPECT_TRUE(ImageInFlash(u.p, u.fw, u.link.unit.GetMemories().flash));
  }
}

struct LockCase {
  const char* profile;
  std::vector<std::vector<uint8_t>> lockFrames;  // payloads of LK_FUSES
  uint8_t lockAfter;
};

TEST(UploadLockProcessor, ProgramsTheBootLockBitsOnlyWhereOpen) {
  const LockCase cases[] = {
      {"atmega128-empty", {{0xCF, 0x30}}, 0xCF},  // LOCK 0xFF
      {"atmega128", {}, 0xCC},                    // boot section locked already
      {"atmega128-corrupt", {}, 0xCF},
      {"atmega328-empty", {}, 0xFF},  // a basic bootloader cannot lock
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.profile);
    Upload u(c.profile);
    ASSERT_TRUE(u.Run());
    EXPECT_EQ(u.result, 0) << u.error;
    std::vector<std::vector<uint8_t>> sent;
    for (const SentFrame& f : u.tap.frames) {
      if (f.command() == frame::LK_FUSES) sent.emplace_back(f.bytes.begin() + 2, f.bytes.end() - 2);
    }
    EXPECT_EQ(sent, c.lockFrames);
    EXPECT_EQ(u.link.unit.GetMemories().fuses[1], c.lockAfter);
  }
}

TEST(UploadProgress, FollowsThePlanAndIsWholeDuringTheFinish) {
  int finishOverall = -1;
  std::vector<int> uploadOverall;
  Upload u("atmega328");
  u.tap.act = [&](std::vector<uint8_t>&, int step) {
    int overall = 0, phase = 0;
    u.link.ch.GetProgress(&overall, &phase);
    if (step == kPagesStep) uploadOverall.push_back(overall);
    if (step == kFinishStep && finishOverall < 0) finishOverall = overall;
  };
  ASSERT_TRUE(u.Run());
  ASSERT_EQ(u.result, 0);
  const auto& image = u.link.ch.hexImage;
  const auto& params = u.link.ch.jobParams;
  const auto w = UploadPlanWeights(u.p.pageSize, image.pageCount, image.usedPages, false);
  EXPECT_TRUE(std::equal(w.begin(), w.end(), params.phaseWeight.begin()));
  EXPECT_EQ(params.phaseCount.load(), 6);
  EXPECT_EQ(params.progressTotal, std::accumulate(w.begin(), w.end() - 1, 0));
  EXPECT_EQ(finishOverall, 1000);
  ASSERT_FALSE(uploadOverall.empty());
  EXPECT_TRUE(std::is_sorted(uploadOverall.begin(), uploadOverall.end()));
  EXPECT_GE(uploadOverall.front(), (w[0] + w[1] + w[2]) * 1000 / params.progressTotal);
  EXPECT_LE(uploadOverall.back(), (w[0] + w[1] + w[2] + w[3]) * 1000 / params.progressTotal);
}

// The plan counts the pages the upload goes through: none of the bootloader at
// the top of an SH-2's image, none below a SAM C's image start, and the last
// page, cut short, as written. So each count ends at its phase's weight.
class UploadPlanOfTheUnit : public ::testing::TestWithParam<const char*> {};

TEST_P(UploadPlanOfTheUnit, CountsThePagesTheUploadGoesThrough) {
  int lastUploadDone = -1;
  Upload u(GetParam());
  u.tap.act = [&](std::vector<uint8_t>&, int step) {
    if (step == kPagesStep) lastUploadDone = u.link.ch.jobParams.stepDone.load();
  };
  ASSERT_TRUE(u.Run());
  ASSERT_EQ(u.result, 0) << u.error;
  const sim::Layout l = sim::LayoutOf(u.p);
  const int ps = u.p.pageSize;
  const int end = PagesEnd(l);
  int pages = 0;
  int written = 0;
  for (int a = l.imageStart; a < end; a += ps, ++pages) {
    const auto from = u.fw.bytes.begin() + a;
    const auto to = u.fw.bytes.begin() + std::min(a + ps, end);
    if (to - from < ps || std::any_of(from, to, [](uint8_t b) { return b != 0xFF; })) ++written;
  }
  const auto& w = u.link.ch.jobParams.phaseWeight;
  EXPECT_EQ(w[3], (ps / 4 + 9) * written + 5 * (pages - written));
  EXPECT_EQ(w[4], u.link.ch.head.commandSetLevel != 0 ? pages * 3 + ps / 4 : (ps / 4 + 3) * pages);
  // The image's last page holds data: its write is the last work of the phase.
  EXPECT_EQ(lastUploadDone + ps / 4 + 9, w[3]);
}

INSTANTIATE_TEST_SUITE_P(UploadFamilies, UploadPlanOfTheUnit, kOneUnitOfEachFamily,
                         ProfileTestName);

struct PlanCase {
  int pageSize, pages, used;
  bool advanced;
  UploadWeights weights;
  int total;
};

TEST(UploadPlan, WeightsOfThePhases) {
  const PlanCase cases[] = {
      {128, 100, 10, false, {20, 10, 10, 860, 3500, 1, 10}, 4401},
      {128, 100, 10, true, {20, 10, 10, 860, 332, 10, 10}, 1242},
      // Only the first page holds data: one written page and P - 1 erased ones.
      {256, 10, 1, false, {20, 10, 10, 73 + 45, 670, 1, 10}, 829},
      {256, 512, 512, true, {20, 10, 10, 73 * 512, 1536 + 64, 10, 10}, 40 + 73 * 512 + 1600 + 10},
  };
  for (const PlanCase& c : cases) {
    const auto w = UploadPlanWeights(c.pageSize, c.pages, c.used, c.advanced);
    EXPECT_EQ(w, c.weights) << c.pageSize << "/" << c.pages << "/" << c.used;
    EXPECT_EQ(std::accumulate(w.begin(), w.end() - 1, 0), c.total);
  }
}

// The SH-2 programs its pages slowly and takes its time over SND_SPEC 0xAA.
TEST(UploadReadTimeouts, FollowTheFamilysFlash) {
  for (const char* profile : {"sh7047", "atmega328", "samc21"}) {
    SCOPED_TRACE(profile);
    Upload u(profile);
    ASSERT_TRUE(u.Run());
    ASSERT_EQ(u.result, 0) << u.error;
    const bool sh2 = u.p.family == FAMILY_SH2;
    int pages = 0, commits = 0;
    for (const SentFrame& f : u.tap.frames) {
      if (f.step < kLockSignStep) continue;
      const bool pageOp = f.step == kPagesStep && !f.IsSpecial(0xA0);
      if (f.IsSpecial(0xAA)) {
        ++commits;
        EXPECT_EQ(f.timeoutMs, 1500) << "SND_SPEC 0xAA in step " << f.step;
      } else if (pageOp) {
        ++pages;
        EXPECT_EQ(f.timeoutMs, sh2 ? 220 : 800) << "command 0x" << std::hex << f.command();
      } else {
        EXPECT_EQ(f.timeoutMs, 800)
            << "command 0x" << std::hex << f.command() << " in step " << std::dec << f.step;
      }
    }
    EXPECT_GT(pages, 0);
    // The SH-2 confirms the cleared sign and the finished info block.
    EXPECT_EQ(commits, sh2 ? 2 : 0);
  }
}

struct StampCase {
  const char* fileName;
  const char* note;
  VersionStamp stamp;
};

TEST(UploadStamp, ComesFromTheVersionTextOrTheFileName) {
  const StampCase cases[] = {
      {kFileName, nullptr, kFileStamp},
      {"Zentor4.hex", "150123B+", {'B' | 0x80, 23, 1, 15}},
      {kFileName, "150123B", {'B', 23, 1, 15}},
      {kFileName, "15012", kFileStamp},  // too short to count
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(std::string(c.fileName) + " / " + (c.note ? c.note : "(no note)"));
    const sim::Profile& p = *sim::FindProfile("atmega128");
    TempDir dir;
    Firmware fw = MakeFirmware(p, dir);
    const std::string path = dir.File(c.fileName);
    fs::rename(fw.path, path);
    SimLink link(p);
    ASSERT_TRUE(link.Connect());
    ASSERT_EQ(link.ch.RequestUpload(path, c.note), REQUEST_OK);
    ASSERT_TRUE(link.WaitJob());
    ASSERT_EQ(link.ch.jobResult, 0) << link.ch.errorText;
    const auto info = ReadInfo(p, link.unit.GetMemories().flash).info;
    EXPECT_TRUE(std::equal(c.stamp.begin(), c.stamp.end(), &info[INFO_HEX_STAMP]));
  }
}

// ---------------------------------------------------------------- bad files

std::string Record(int address, std::vector<uint8_t> data, int type = 0) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address), static_cast<uint8_t>(type)};
  r.insert(r.end(), data.begin(), data.end());
  int sum = 0;
  for (uint8_t b : r) sum += b;
  r.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  char hex[3];
  for (uint8_t b : r) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text + "\r\n";
}

struct BadFileCase {
  const char* what;
  std::optional<std::string> text;  // none: no file at all
  const char* detail;               // how resultDetail begins
};

TEST(UploadBadFile, EndsBeforeTheUnitIsTouched) {
  const std::string end = Record(0, {}, 1);
  std::string badSum = Record(0x100, {1, 2, 3, 4});
  badSum[badSum.size() - 3] ^= 1;
  const BadFileCase cases[] = {
      {"missing", std::nullopt, "LoadHex: Can't open file !"},
      {"bad checksum", Record(0, {1, 2}) + badSum + end, "LoadHex: Checksum error (line:2) !"},
      // atmega328: the image ends at the note, 0x6F00.
      {"data over the note", Record(0x6EFE, {1, 2, 3, 4}) + end, "LoadHex: Address space overflow"},
      {"no data", end, "LoadHex: PageHex - Empty hex file !"},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File(kFileName);
    if (c.text) WriteText(path, *c.text);
    const sim::Profile& p = *sim::FindProfile("atmega328");
    SimLink link(p);
    ASSERT_TRUE(link.Connect());
    ASSERT_EQ(link.ch.RequestUpload(path, nullptr), REQUEST_OK);
    ASSERT_TRUE(link.WaitJob());
    EXPECT_EQ(link.ch.jobResult, 3);
    EXPECT_EQ(link.ch.failureKind, FailureKind::kFile);
    EXPECT_EQ(link.ch.errorText, text::kHexLoadingFailed);
    EXPECT_EQ(link.ch.resultDetail.rfind(c.detail, 0), 0u) << link.ch.resultDetail;
    EXPECT_NE(link.ch.hexImage.hexDetail.find(path), std::string::npos) << "names the file";
    const sim::Memories m = link.unit.GetMemories();
    const sim::Memories initial = sim::InitialMemories(p);
    EXPECT_EQ(m.flash, initial.flash);
    EXPECT_EQ(m.fuses, initial.fuses);
  }
}

// ---------------------------------------------------------------- station level

struct LevelCase {
  std::optional<std::string> file;
  int level;
};

TEST(UploadTestLevel, FromTheMarkerFile) {
  const LevelCase cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"DIAG_SWITCH\n", 250},
      {"DIAG_SWITCH\r\n", 250},
      {"PC17\n", 17},
      {"station PC 0x20 line 3\n", 32},
      {"PC249", 249},
      {"PC0\n", 251},
      {"PC250\n", 251},
      {"PC-4\n", 251},
      {"PC\n", 0},
      {"PC17\nDIAG_SWITCH\n", 17},
      {"DIAG_SWITCH\nPC5\n", 5},
      {"PC5\nPC300\n", 251},
      {"diag_switch\n", 0},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.file ? *c.file : "(no file)");
    TempDir dir;
    if (c.file) WriteText(dir.File("test_pelmir.txt"), *c.file);
    MarkerDir marker(dir.File(""));
    EXPECT_EQ(ReadTestLevel(), c.level);
  }
}

}  // namespace
}  // namespace sparvane
