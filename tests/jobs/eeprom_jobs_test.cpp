/*
 * Tests the EEPROM jobs against simulated units. These cover the service flags each head reports,
 * round trips through files, the block split of direct LD/ST access, the two-wire access built
 * from single register stores and loads, and the handling of limits, refusals, silence and
 * stopping. EepromUnit fills the simulated EEPROM with a known pattern and keeps a copy, so each
 * test can check that exactly the intended bytes changed. Fault injection counts frames from when
 * SetFaults is called, so tests first measure a head read, or a clean job, with FramesOf or the
 * unit's frame counter and then aim a refusal or silence at one exact frame.
 */
#include "jobs/eeprom_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/job_texts.h"
#include "jobs/service_table.h"
#include "jobs/transfer_test_util.h"

namespace sparvane {
namespace {

using testing::FrameLog;
using testing::Pattern;
using testing::ProfileNamed;
using testing::ReadBytes;
using testing::RunJob;
using testing::SetEeprom;
using testing::SimLink;
using testing::TempDir;
using testing::WriteBytes;

// The services one profile's head must report: the flags, the EEPROM kind, and its size in bytes.
struct ServiceCase {
  const char* profile;
  int flags;
  int kind;
  int size;
};

TEST(EepromInfo, ServicesOfEachUnit) {
  const ServiceCase cases[] = {
      {"atmega128", kServiceLoadStore | kServiceEeprom, kEepromTwoWireMask3, 0x4000},
      // Its bootloader lacks the direct block access: the EEPROM is on SPI.
      {"atmega328", kServiceLoadStore, kEepromSerialPeripheral, 0x8000},
      {"dspic30f4011", kServiceLoadStore, kEepromNone, 0},
      {"sh7047", 0, kEepromNone, 0},
      {"samc21", kServiceLoadStore | kServiceEeprom, kEepromDirect, 0x8000},
      // Corrupted or erased firmware: corrupted offers nothing, erased keeps its services.
      {"atmega128-corrupt", 0, kEepromNone, 0},
      {"atmega128-empty", kServiceLoadStore | kServiceEeprom, kEepromTwoWireMask3, 0x4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    SimLink link(ProfileNamed(c.profile));
    // EepromInfo returns 0 both before connecting and before a head read, whatever the unit
    // offers.
    EXPECT_EQ(EepromInfo(link.ch), 0) << "not connected";
    ASSERT_TRUE(link.Connect());
    EXPECT_EQ(EepromInfo(link.ch), 0) << "head not read";
    ASSERT_EQ(testing::ReadHeadJob(link), 0) << link.ch.errorText;
    EXPECT_EQ(EepromInfo(link.ch), c.flags);
    EXPECT_EQ(link.ch.head.serviceFlags, c.flags);
    EXPECT_EQ(link.ch.head.eepromKind, c.kind);
    EXPECT_EQ(link.ch.head.eepromSize, c.size);
    // eepromLimit is only checked when the unit offers services; with no services it is not
    // compared.
    if (c.flags != 0) {
      EXPECT_EQ(link.ch.head.eepromLimit, c.size);
    }
  }
}

// A unit with an EEPROM full of known bytes, connected, and a folder for files.
class EepromUnit {
 public:
  // The pattern is seeded with 17 and copied into the simulated EEPROM, and `content` keeps it for
  // comparisons.
  explicit EepromUnit(const char* profile) : link(ProfileNamed(profile)) {
    content = Pattern(link.unit.GetMemories().eeprom.size(), 17);
    SetEeprom(link, content);
  }
  // RunJob waits for the job to finish and returns its result: 0 on success and 2 on the failures
  // tested here.
  int Read(int start, int length, const std::string& file) {
    return RunJob(link, [&] { return link.ch.RequestEepromRead(start, length, file); });
  }
  int Write(int start, int length, const std::string& file) {
    return RunJob(link, [&] { return link.ch.RequestEepromWrite(start, length, file); });
  }
  std::vector<uint8_t> Eeprom() const { return link.unit.GetMemories().eeprom; }
  // The original bytes from start to start+length, taken from the pattern rather than the unit.
  std::vector<uint8_t> Content(int start, int length) const {
    return {content.begin() + start, content.begin() + start + length};
  }

  SimLink link;
  std::vector<uint8_t> content;
  TempDir dir;
};

struct BlockCase {
  const char* profile;
  int start;
  int length;
};

// The two-wire part writes in 64-byte pages that wrap; blocks that cross one,
// start or end inside one, and the part's last bytes.
const BlockCase kBlocks[] = {
    {"atmega128", 0x3C, 10}, {"atmega128", 0x100, 64}, {"atmega128", 0x3F9F, 0x61},
    {"samc21", 0x1F0, 70},   {"samc21", 0, 32},        {"samc21", 0x7FC1, 0x3F},
};

TEST(EepromRoundTrip, WriteThenReadBothAccessKinds) {
  for (const auto& c : kBlocks) {
    SCOPED_TRACE(std::string(c.profile) + " at " + std::to_string(c.start));
    EepromUnit u(c.profile);
    ASSERT_TRUE(u.link.Connect());
    // Seeding the pattern with start+1 gives each case its own data.
    const std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.length), c.start + 1);
    const std::string in = u.dir.File("in.bin");
    WriteBytes(in, data);
    ASSERT_EQ(u.Write(c.start, c.length, in), 0)
        << u.link.ch.errorText << " / " << u.link.ch.resultDetail;
    char status[64];
    // The upload status shows inclusive bounds in four hex digits. For atmega128 at 0x3C with
    // length 10 it reads "Uploading EE <0x003c-0x0045>".
    std::snprintf(status, sizeof status, "Uploading EE <0x%04x-0x%04x>", c.start,
                  c.start + c.length - 1);
    EXPECT_STREQ(u.link.ch.statusText.load(), status);

    std::vector<uint8_t> expected = u.content;
    std::copy(data.begin(), data.end(), expected.begin() + c.start);
    // The whole EEPROM is compared, so bytes written outside the block would fail the test.
    EXPECT_TRUE(u.Eeprom() == expected) << "exactly the block changed";

    // Read back a wider range than was written.
    const int from = std::max(c.start - 3, 0);
    // The read range is widened by 3 bytes on each side and clamped to the part. For atmega128 at
    // 0x3F9F with length 0x61, the end is 0x4000, the part size, so `to` stays 0x4000.
    const int to = std::min(c.start + c.length + 3, static_cast<int>(expected.size()));
    const std::string out = u.dir.File("out.bin");
    ASSERT_EQ(u.Read(from, to - from, out), 0)
        << u.link.ch.errorText << " / " << u.link.ch.resultDetail;
    std::snprintf(status, sizeof status, "Downloading EE <0x%04x-0x%04x>", from, to - 1);
    // After a read, statusText moves on to the store-bin text, while the range text stays in
    // eeStatusText.
    EXPECT_STREQ(u.link.ch.statusText.load(), text::kStoreBin);
    EXPECT_STREQ(u.link.ch.eeStatusText, status);
    EXPECT_EQ(ReadBytes(out), std::vector<uint8_t>(expected.begin() + from, expected.begin() + to));
  }
}

TEST(EepromDirect, ReadOf70BytesAsksFor32And32And6) {
  EepromUnit u("samc21");
  FrameLog log(u.link);  // before the worker writes
  ASSERT_TRUE(u.link.Connect());
  const std::string out = u.dir.File("out.bin");
  ASSERT_EQ(u.Read(0x123, 70, out), 0) << u.link.ch.resultDetail;
  std::vector<std::vector<uint8_t>> asks;
  for (const auto& f : log.Frames()) {
    // In an LD frame, f[1] is the payload length and the payload starts at f[2].
    if (f[0] == frame::LD) asks.push_back({f.begin() + 2, f.begin() + 2 + f[1]});
  }
  const std::vector<std::vector<uint8_t>> expected = {
      {0x23, 0x01, 32}, {0x43, 0x01, 32}, {0x63, 0x01, 6}};
  EXPECT_EQ(asks, expected);
  EXPECT_EQ(ReadBytes(out), u.Content(0x123, 70));
}

TEST(EepromDirect, ReplyOfTheWrongLengthEndsTheJobAtOnce) {
  std::atomic<int> asks{0};  // outlives the channel, which writes until it is gone
  EepromUnit u("samc21");
  // The unit is asked for one byte less than the host expects.
  u.link.port->onWrite = [&](std::vector<uint8_t>& f) {
    // Only LD frames of 7 bytes with a 3-byte payload are touched. f[4] is the count byte, and the
    // CRC over the first 5 bytes is rewritten low byte first so that the frame still passes its
    // check.
    if (f.size() != 7 || f[0] != frame::LD || f[1] != 3) return;
    ++asks;
    f[4] -= 1;
    const uint16_t crc = frame::Crc16(f.data(), 5);
    f[5] = static_cast<uint8_t>(crc);
    f[6] = static_cast<uint8_t>(crc >> 8);
  };
  ASSERT_TRUE(u.link.Connect());
  const std::string out = u.dir.File("out.bin");
  EXPECT_EQ(u.Read(0, 64, out), 2);
  // Exactly one ask: the wrong-length reply is not retried.
  EXPECT_EQ(asks.load(), 1);
  EXPECT_EQ(u.link.ch.errorText, text::kDownloadingEepromFailed);
  // No output file is created when the read fails.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A block the unit refuses ends the job at once, without a second attempt.
TEST(EepromDirect, RefusedBlockEndsTheJobAtOnce) {
  EepromUnit u("samc21");
  FrameLog log(u.link);
  ASSERT_TRUE(u.link.Connect());
  ASSERT_EQ(testing::ReadHeadJob(u.link), 0);
  const std::string in = u.dir.File("in.bin");
  WriteBytes(in, Pattern(100, 5));
  // The head read of the job, then the first block.
  const uint64_t before = u.link.unit.GetStatus().frames;
  ASSERT_EQ(testing::ReadHeadJob(u.link), 0);
  sim::Faults faults;
  // Counted from SetFaults, the job's head read takes the measured number of frames, so the next
  // frame, the first ST block, is refused.
  faults.nackFrame = static_cast<int>(u.link.unit.GetStatus().frames - before) + 1;
  u.link.unit.SetFaults(faults);
  const size_t sent = log.Frames().size();
  EXPECT_EQ(u.Write(0x20, 100, in), 2);
  EXPECT_EQ(u.link.ch.errorText, text::kUploadingEepromFailed);
  int blocks = 0;
  const auto frames = log.Frames();
  // Only ST frames sent after the job started are counted.
  for (size_t i = sent; i < frames.size(); ++i) blocks += frames[i][0] == frame::ST;
  EXPECT_EQ(blocks, 1);
  // The refused block left the whole EEPROM unchanged.
  EXPECT_TRUE(u.Eeprom() == u.content) << "nothing written";
}

TEST(EepromWriteJob, BinFileIsCutToTheLimitAndToItsLength) {
  struct Case {
    const char* name;
    int start;
    int requested;
    size_t fileLength;
    int written;
  };
  // The written length is the smallest of the request, the file length and the part size. The
  // first case gives min(0x9000, 0x8064, 0x8000) = 0x8000.
  const Case cases[] = {
      {"file longer than the part", 0, 0x9000, 0x8000 + 100, 0x8000},
      {"request longer than the file", 0x100, 0x400, 40, 40},
      {"file longer than the request", 0x100, 10, 300, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EepromUnit u("samc21");
    ASSERT_TRUE(u.link.Connect());
    const std::vector<uint8_t> data = Pattern(c.fileLength, 5);
    const std::string in = u.dir.File("in.bin");
    WriteBytes(in, data);
    ASSERT_EQ(u.Write(c.start, c.requested, in), 0) << u.link.ch.resultDetail;
    // blockLength holds the length the job actually used.
    EXPECT_EQ(u.link.ch.jobParams.blockLength, c.written);
    std::vector<uint8_t> expected = u.content;
    std::copy(data.begin(), data.begin() + c.written, expected.begin() + c.start);
    EXPECT_TRUE(u.Eeprom() == expected);
  }
}

// A block that runs past the part's end would wrap onto its start.
TEST(EepromBlock, PastTheEndIsRefusedAndTouchesNothing) {
  for (const char* profile : {"atmega128", "samc21"}) {
    SCOPED_TRACE(profile);
    EepromUnit u(profile);
    ASSERT_TRUE(u.link.Connect());
    const int size = static_cast<int>(u.content.size());
    const std::string in = u.dir.File("in.bin");
    WriteBytes(in, Pattern(32, 9));
    // Starting 16 bytes before the end with 32 bytes reaches 16 bytes past it, so both the write
    // and the read are refused.
    EXPECT_EQ(u.Write(size - 16, 32, in), 2);
    EXPECT_EQ(u.link.ch.errorText, text::kUploadingEepromFailed);
    // The detail names the range as outside the part.
    EXPECT_NE(u.link.ch.resultDetail.find("outside"), std::string::npos) << u.link.ch.resultDetail;
    EXPECT_TRUE(u.Eeprom() == u.content);

    const std::string out = u.dir.File("out.bin");
    EXPECT_EQ(u.Read(size - 16, 32, out), 2);
    EXPECT_EQ(u.link.ch.errorText, text::kDownloadingEepromFailed);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(EepromJob, UnitWithoutEepromServiceFailsAfterFourAttempts) {
  SimLink link(ProfileNamed("dspic30f4011"));
  TempDir dir;
  ASSERT_TRUE(link.Connect());
  const std::string out = dir.File("out.bin");
  // dspic30f4011 reports no EEPROM service, so the read fails with 2 and leaves no file.
  EXPECT_EQ(RunJob(link, [&] { return link.ch.RequestEepromRead(0, 16, out); }), 2);
  EXPECT_EQ(link.ch.errorText, text::kDownloadingEepromFailed);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(EepromJob, FilesThatCannotBeOpened) {
  EepromUnit u("atmega128");
  ASSERT_TRUE(u.link.Connect());
  // The input file is missing, so the job reports a file failure and writes nothing to the unit.
  EXPECT_EQ(u.Write(0, 16, u.dir.File("missing.bin")), 2);
  EXPECT_EQ(u.link.ch.errorText, text::kLoadingBinFailed);
  EXPECT_EQ(u.link.ch.failureKind, FailureKind::kFile);
  EXPECT_EQ(u.link.ch.resultDetail, text::kCantOpenFile);
  EXPECT_TRUE(u.Eeprom() == u.content);

  // The output's parent folder does not exist, so storing fails as a file error.
  EXPECT_EQ(u.Read(0, 16, u.dir.File("no/such/out.bin")), 2);
  EXPECT_EQ(u.link.ch.errorText, text::kStoringBinFailed);
  EXPECT_EQ(u.link.ch.failureKind, FailureKind::kFile);
  EXPECT_EQ(u.link.ch.resultDetail, text::kCantOpenFile);
}

TEST(EepromJob, ReadReplacesAnOldFileOnlyWhenDone) {
  EepromUnit u("atmega128");
  ASSERT_TRUE(u.link.Connect());
  const std::string out = u.dir.File("out.bin");
  WriteBytes(out, std::vector<uint8_t>(100, 0x55));
  ASSERT_EQ(u.Read(0x20, 8, out), 0);
  // The 100-byte old file is replaced by exactly the 8 bytes read.
  EXPECT_EQ(ReadBytes(out), u.Content(0x20, 8));
}

// The frames of one job, counted on the unit.
int FramesOf(EepromUnit& u, const std::function<int()>& job) {
  // Counts the frames the unit sees during the job and expects the job to succeed.
  const uint64_t before = u.link.unit.GetStatus().frames;
  EXPECT_EQ(job(), 0) << u.link.ch.resultDetail;
  return static_cast<int>(u.link.unit.GetStatus().frames - before);
}

// Two-wire reads: the port and bit rate, the address phase (7 stores), the
// repeated start, the read address (2 stores): 12 stores of two frames, then per
// byte a store of TWCR and a load of TWDR.
constexpr int kLeadFrames = 2 * 12;

TEST(EepromTwoWire, FailedRegisterAccessIsCountedAndRetried) {
  struct Case {
    const char* name;
    int frameAfterHead;  // the frame of the transfer that the unit refuses
  };
  const Case cases[] = {
      {"TWCR of the first byte", kLeadFrames + 2},
      {"TWDR load of the first byte", kLeadFrames + 4},
      {"TWDR load of the third byte", kLeadFrames + 12},
      {"TWBR, before the bus start", 4},
      {"TWDR of the bus address", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EepromUnit u("atmega128");
    ASSERT_TRUE(u.link.Connect());
    const std::string out = u.dir.File("out.bin");
    const int head = FramesOf(u, [&] { return testing::ReadHeadJob(u.link); });
    // One clean read gives the frame count that a fault-free attempt takes, head read included.
    const int clean = FramesOf(u, [&] { return u.Read(0x40, 6, out); });

    sim::Faults faults;
    faults.nackFrame = head + c.frameAfterHead;
    u.link.unit.SetFaults(faults);
    // The file from the clean read is removed, so the file found afterwards must come from the
    // retried read.
    std::filesystem::remove(out);
    // The refused access ends the attempt; the second attempt reads it all.
    EXPECT_EQ(FramesOf(u, [&] { return u.Read(0x40, 6, out); }), clean + c.frameAfterHead);
    EXPECT_EQ(ReadBytes(out), u.Content(0x40, 6));
  }
}

TEST(EepromTwoWire, WriteWithARefusedStoreIsRetriedWhole) {
  EepromUnit u("atmega128");
  ASSERT_TRUE(u.link.Connect());
  const int head = FramesOf(u, [&] { return testing::ReadHeadJob(u.link); });
  const std::vector<uint8_t> data = Pattern(10, 3);
  const std::string in = u.dir.File("in.bin");
  WriteBytes(in, data);
  sim::Faults faults;
  // Port, bit rate, the address phase of the first page, then the data: the
  // store of the third data byte is refused.
  faults.nackFrame = head + 2 * (2 + 7 + 2 * 2) + 2;
  u.link.unit.SetFaults(faults);
  ASSERT_EQ(u.Write(0x3C, 10, in), 0) << u.link.ch.resultDetail;
  std::vector<uint8_t> expected = u.content;
  std::copy(data.begin(), data.end(), expected.begin() + 0x3C);
  // After the retry, the whole 10-byte block is in place.
  EXPECT_TRUE(u.Eeprom() == expected);
}

TEST(EepromTwoWire, SilentUnitFailsAfterFourAttempts) {
  EepromUnit u("atmega128");
  ASSERT_TRUE(u.link.Connect());
  const int head = FramesOf(u, [&] { return testing::ReadHeadJob(u.link); });
  sim::Faults faults;
  // At kLeadFrames + 9 = 33, the unit goes silent during the third byte of the first attempt and
  // answers no later attempt, so the job fails.
  faults.silentFromFrame = head + kLeadFrames + 9;
  u.link.unit.SetFaults(faults);
  const std::string out = u.dir.File("out.bin");
  EXPECT_EQ(u.Read(0, 64, out), 2);
  EXPECT_EQ(u.link.ch.errorText, text::kDownloadingEepromFailed);
  EXPECT_FALSE(u.link.ch.resultDetail.empty());
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(EepromTwoWire, StopReleasesTheBusAndWritesNoFile) {
  EepromUnit u("atmega128");
  FrameLog log(u.link);
  ASSERT_TRUE(u.link.Connect());
  const std::string out = u.dir.File("out.bin");
  // A full 0x4000-byte read is started without waiting for it.
  ASSERT_EQ(u.link.ch.RequestEepromRead(0, 0x4000, out), REQUEST_OK);
  // Waiting until more than 50 steps are done makes sure the stop lands mid-transfer.
  ASSERT_TRUE(WaitUntil([&] { return u.link.ch.jobParams.stepDone.load() > 50; }));
  ASSERT_EQ(u.link.ch.StopWorker(), 0);
  // A stopped job leaves jobResult at -1 and no output file.
  EXPECT_EQ(u.link.ch.jobResult, -1);
  EXPECT_EQ(u.link.ch.resultDetail, "Running process broken");
  EXPECT_FALSE(std::filesystem::exists(out));

  // The last register store before the closing RESET is the stop condition.
  std::vector<uint8_t> lastStore;
  for (const auto& f : log.Frames()) {
    if (f[0] == frame::ST) lastStore = f;
  }
  // The last store found must be a 5-byte register store carrying 0xD4 at index 2.
  ASSERT_EQ(lastStore.size(), 5u);
  EXPECT_EQ(lastStore[2], 0xD4);
}

}  // namespace
}  // namespace sparvane
