// Answers lost or damaged on their way back: the unit has carried the command
// out (and moved its address) although the host never heard of it. Retries
// must not take a reply for the wrong address, and a job must neither report
// success with wrong data nor blame a unit whose memory is right.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "files/hex_file.h"
#include "jobs/download_job.h"
#include "jobs/info_layout.h"
#include "jobs/job_texts.h"
#include "jobs/read_head.h"
#include "jobs/transfer_test_util.h"
#include "jobs/upload_job.h"
#include "jobs/version_stamp.h"

namespace sparvane {
namespace {

using testing::FrameCommand;
using testing::ProfileNamed;
using testing::ReadBytes;
using testing::RunJob;
using testing::SimLink;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kReadData = frame::GET_DATA | frame::kReadPage;
constexpr uint8_t kReadCrc = frame::GET_CRC | frame::kReadPage;
constexpr uint8_t kLoadPage = frame::NOP | frame::kReadPage;
constexpr uint8_t kPageWrite = frame::SND_DATA | frame::kErasePage | frame::kWritePage;
constexpr int kWholeReply = -1;  // the whole answer is lost

// The bytes of the data reply to a GET_DATA or GET_CRC frame.
int ReplySize(const std::vector<uint8_t>& frameOut) {
  const int data = (frameOut[0] & 0x0F) == frame::GET_CRC ? 2
                   : frameOut[2] != 0                     ? frameOut[2]
                                                          : 256;
  return data + 5;
}

// Loses (some of) the answer to chosen frames: the nth frame with the command
// byte (counting from 1) and, with `every`, each every-th after it, `times`
// frames at most; only in `step` of a job when that is not 0.
struct LostAnswer {
  uint8_t command;
  int nth;
  int bytes;  // lost from the start of the answer; kWholeReply: all of it
  int every = 0;
  int step = 0;
  int times = 1000;
  int seen = 0;  // frames with the command so far

  void Attach(SimLink& link) {
    link.port->onWrite = [this, &link](std::vector<uint8_t>& out) {
      if (FrameCommand(out) != command) return;
      if (step != 0 && link.ch.jobStep.load() != step) return;
      const int n = ++seen - nth;
      const bool hit = n == 0 || (every > 0 && n > 0 && n % every == 0 && n / every < times);
      if (hit) link.port->dropReads = bytes == kWholeReply ? ReplySize(out) : bytes;
    };
  }
};

// The channel on the test thread (no worker): connected, head read.
::testing::AssertionResult Attach(SimLink& link, const TempDir& noReference) {
  link.ch.referenceDir = noReference.Path();
  if (link.ch.OpenPortDevice("sim", sim::Unit::kBootBaud) != 0) {
    return ::testing::AssertionFailure() << link.ch.errorText;
  }
  link.unit.PowerOn();
  for (int i = 0; i < 50 && !link.ch.connected.load(); ++i) {
    link.ch.Sleep(1);
    link.ch.TryConnect();
  }
  if (!link.ch.connected.load()) return ::testing::AssertionFailure() << "not connected";
  if (ReadHead(link.ch) != 0) return ::testing::AssertionFailure() << link.ch.traceText;
  return ::testing::AssertionSuccess();
}

Bytes Flash(const SimLink& link, int address, int count) {
  const Bytes f = link.unit.GetMemories().flash;
  return Bytes(f.begin() + address, f.begin() + address + count);
}

Bytes Received(const CBLAchan& ch) {
  return Bytes(ch.rxData, ch.rxData + ch.rxLength);
}

struct CommandCase {
  const char* what;
  LostAnswer lost;
  // Runs the operation and judges the outcome by the unit's flash.
  std::function<::testing::AssertionResult(SimLink&)> run;
};

::testing::AssertionResult Same(const Bytes& got, const Bytes& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                       << ", first difference at " << (at.first - got.begin());
}

TEST(NoisyLineCommands, RetriesReachTheAddressAskedFor) {
  constexpr int kPage = 128;  // atmega328
  constexpr int kAt = 0x1000;
  const Bytes data = testing::Pattern(kPage, 3);
  const Bytes patch = {0x11, 0x22, 0x33, 0x44};
  auto readData = [](SimLink& l) {
    if (l.ch.ReadPageData(kAt, kPage) != 0) return ::testing::AssertionFailure() << l.ch.traceText;
    return Same(Received(l.ch), Flash(l, kAt, kPage));
  };
  auto readCrc = [](SimLink& l) {
    if (l.ch.ReadPageCrc(kAt) != 0) return ::testing::AssertionFailure() << l.ch.traceText;
    const Bytes page = Flash(l, kAt, kPage);
    const uint16_t crc = frame::Crc16(page.data(), page.size());
    return Same(Received(l.ch), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
  };
  auto writePage = [&](SimLink& l) {
    if (l.ch.WritePage(kAt, -1, data.data(), kPage) != 0) {
      return ::testing::AssertionFailure() << l.ch.traceText;
    }
    return Same(Flash(l, kAt, kPage), data);
  };
  auto patchPage = [&](SimLink& l) {
    Bytes want = Flash(l, kAt, 2 * kPage);
    std::copy(patch.begin(), patch.end(), want.begin() + 0x10);
    if (l.ch.PatchPage(kAt + 0x10, patch.data(), 4) != 0) {
      return ::testing::AssertionFailure() << l.ch.traceText;
    }
    return Same(Flash(l, kAt, 2 * kPage), want);
  };
  const CommandCase cases[] = {
      {"page read: reply lost", {kReadData, 1, kWholeReply}, readData},
      {"page read: reply damaged", {kReadData, 1, 1}, readData},
      {"page read: two replies lost", {kReadData, 1, kWholeReply, 1, 0, 1}, readData},
      {"page read: address acknowledge lost", {frame::SET_ADR, 1, 1}, readData},
      {"page checksum: reply lost", {kReadCrc, 1, kWholeReply}, readCrc},
      {"page write: acknowledge lost", {kPageWrite, 1, 1}, writePage},
      {"patch: acknowledge of the write lost", {kPageWrite, 1, 1}, patchPage},
      {"patch: acknowledge of the page load lost", {kLoadPage, 1, 1}, patchPage},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir noReference;
    SimLink link(ProfileNamed("atmega328"));
    ASSERT_TRUE(Attach(link, noReference));
    LostAnswer lost = c.lost;
    lost.Attach(link);
    EXPECT_TRUE(c.run(link));
    EXPECT_GT(lost.seen, 1) << "the frame went out again";
  }
}

// Three refused attempts: no pause and no SET_ADR after the last one.
TEST(NoisyLineCommands, NothingFollowsTheLastAttempt) {
  const Bytes data = testing::Pattern(128, 5);
  struct Case {
    const char* what;
    uint8_t refused;
    std::function<int(CBLAchan&)> op;
    int addresses;  // SET_ADR frames in all
  } cases[] = {
      {"page write", kPageWrite,
       [&](CBLAchan& ch) { return ch.WritePage(0x1000, 0x1000, data.data(), 128); }, 2},
      {"page read", kReadData, [](CBLAchan& ch) { return ch.ReadPageData(0x1000, 128); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir noReference;
    SimLink link(ProfileNamed("atmega328"));
    ASSERT_TRUE(Attach(link, noReference));
    int addresses = 0;
    int64_t lastFrameUs = -1;
    link.port->onWrite = [&](std::vector<uint8_t>& bytes) {
      lastFrameUs = link.clock.NowUs();
      if (FrameCommand(bytes) == frame::SET_ADR) ++addresses;
      if (FrameCommand(bytes) == c.refused) bytes[bytes.size() - 1] ^= 0x01;  // CRC wrong: NACK
    };
    EXPECT_EQ(c.op(link.ch), 1);
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(link.clock.NowUs(), lastFrameUs) << "returned without a pause";
  }
}

// ---------------------------------------------------------------- whole jobs

enum class Job { kHeadRead, kDownload, kUpload };

struct JobCase {
  const char* what;
  const char* profile;
  Job job;
  LostAnswer lost;
};

// A full image of code for the unit, as a file whose name carries a version mark.
std::string WriteImage(const sim::Profile& p, const TempDir& dir) {
  const sim::Layout l = sim::LayoutOf(p);
  THexFile image(static_cast<uint32_t>(l.imageEnd));
  std::mt19937 random(9);
  for (int a = l.imageStart; a < l.imageEnd; ++a) image.data[a] = static_cast<uint8_t>(random());
  const std::string path = dir.File("240315C+_Zentor.hex");
  EXPECT_EQ(image.StoreHex(path), 0);
  return path;
}

// The unit's own bootloader as the reference image of its key.
void WriteReference(const sim::Profile& p, const TempDir& dir) {
  const sim::Layout l = sim::LayoutOf(p);
  const Bytes flash = sim::InitialMemories(p).flash;
  THexFile reference(static_cast<uint32_t>(p.flashSize));
  std::copy(flash.begin() + l.bootStart, flash.end(), reference.data.begin() + l.bootStart);
  char name[32];
  std::snprintf(name, sizeof name, "0x%04x-sim.hex", p.hardwareKey);
  ASSERT_EQ(reference.StoreHex(dir.File(name)), 0);
}

// Every page of the image on the unit, the head areas left out (the finish
// step writes them, and they are judged by the host's info block).
::testing::AssertionResult ImageOnUnit(const sim::Layout& l, const THexFile& image,
                                       const Bytes& flash) {
  for (int a = l.imageStart; a < l.imageEnd; ++a) {
    const bool head = (a >= l.noteAddress && a < l.noteAddress + kNoteSize) ||
                      (a >= l.infoAddress && a < l.infoAddress + l.infoSize);
    if (!head && flash[a] != image.data[a]) {
      return ::testing::AssertionFailure() << "flash differs at 0x" << std::hex << a;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(NoisyLineJobs, LostAnswersNeitherSpoilTheDataNorBlameTheUnit) {
  const JobCase cases[] = {
      {"bootloader check: a page's reply lost",
       "atmega328",
       Job::kHeadRead,
       {kReadData, 2, kWholeReply, 0, RunningStep(kReadHeadStep)}},
      {"download: a page's reply lost",
       "atmega328",
       Job::kDownload,
       {kReadData, 5, kWholeReply, 0, RunningStep(DOWNLOAD_PAGES)}},
      {"download: replies damaged",
       "atmega128",
       Job::kDownload,
       {kReadData, 3, 1, 50, RunningStep(DOWNLOAD_PAGES)}},
      {"verification: a reply lost in every round",
       "atmega328",
       Job::kUpload,
       {kReadData, 5, kWholeReply, 40, RunningStep(UPLOAD_VERIFY)}},
      {"page writes: acknowledges lost",
       "atmega128",
       Job::kUpload,
       {kPageWrite, 3, 1, 30, RunningStep(UPLOAD_PAGES)}},
      {"finish: the info block's read-back lost",
       "atmega328",
       Job::kUpload,
       {frame::GET_DATA, 1, kWholeReply, 0, RunningStep(UPLOAD_FINISH)}},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::Profile& p = ProfileNamed(c.profile);
    const sim::Layout l = sim::LayoutOf(p);
    TempDir dir;
    WriteReference(p, dir);
    const std::string image = WriteImage(p, dir);
    const std::string back = dir.File("back.hex");
    LostAnswer lost = c.lost;
    SimLink link(p);
    link.ch.referenceDir = dir.Path();
    lost.Attach(link);
    ASSERT_TRUE(link.Connect());
    const int result = RunJob(link, [&] {
      switch (c.job) {
        case Job::kHeadRead:
          return link.ch.RequestReadHead();
        case Job::kDownload:
          return link.ch.RequestDownload(back);
        case Job::kUpload:
          return link.ch.RequestUpload(image, nullptr);
      }
      return -1;
    });
    link.ch.StopWorker();
    EXPECT_EQ(result, 0) << link.ch.errorText << " / " << link.ch.resultDetail;
    if (result != 0) continue;
    const Bytes flash = link.unit.GetMemories().flash;
    const DeviceHead& h = link.ch.head;
    if (c.job == Job::kDownload) {
      THexFile got(static_cast<uint32_t>(h.imageSize));
      ASSERT_EQ(got.LoadHex(back), 0);
      EXPECT_TRUE(Same(Bytes(got.data.begin() + h.imageStart, got.data.begin() + h.imageSize),
                       Bytes(flash.begin() + h.imageStart, flash.begin() + h.imageSize)));
    }
    if (c.job == Job::kUpload) {
      THexFile want(static_cast<uint32_t>(l.imageEnd));
      ASSERT_EQ(want.LoadHex(image), 0);
      EXPECT_TRUE(ImageOnUnit(l, want, flash));
      EXPECT_TRUE(Same(Bytes(flash.begin() + l.infoAddress, flash.begin() + l.infoAddress + 48),
                       Bytes(h.info.begin(), h.info.end())));
    }
  }
}

// ---------------------------------------------------------------- serial number

TEST(NoisyLineSerialNumber, ANewOneIsMadeOnlyWithAWarning) {
  const struct {
    const char* profile;
    bool made;
  } cases[] = {{"atmega328", false}, {"atmega328-empty", true}, {"atmega328-corrupt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const sim::Profile& p = ProfileNamed(c.profile);
    TempDir dir;
    const std::string image = WriteImage(p, dir);
    SimLink link(p);
    link.ch.referenceDir = dir.Path();
    ASSERT_TRUE(link.Connect());
    ASSERT_EQ(RunJob(link, [&] { return link.ch.RequestUpload(image, nullptr); }), 0)
        << link.ch.errorText;
    SerialNumber serial;
    std::copy_n(&link.ch.head.info[INFO_SERIAL_NUMBER], serial.size(), serial.begin());
    if (c.made) {
      EXPECT_EQ(link.ch.resultWarning, Format(text::kNewSerialWarning, SerialText(serial).c_str()));
    } else {
      EXPECT_EQ(link.ch.resultWarning, "");
    }
    // The next job starts without it.
    ASSERT_EQ(testing::ReadHeadJob(link), 0);
    EXPECT_EQ(link.ch.resultWarning, "");
  }
}

}  // namespace
}  // namespace sparvane
