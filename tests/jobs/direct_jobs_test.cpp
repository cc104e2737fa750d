/*
 * Checks direct flash writes and the tunnel test job against a simulated unit reached through
 * SimLink, whose `ch` is the host channel and whose `unit` exposes the simulated memories and
 * status. Each test connects, usually runs a head read through ReadHeadJob, then issues one
 * request and compares the unit's flash or the frames seen by a FrameLog. Direct writes must leave
 * the head-declared protected range and everything past the flash end untouched. Tunnel modes 0
 * and 255 hand over to a head read, while any other mode sends nothing.
 */
#include "jobs/direct_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/transfer_test_util.h"

namespace sparvane {
namespace {

using testing::FrameLog;
using testing::ProfileNamed;
using testing::ReadHeadJob;
using testing::SimLink;

// One direct write: the profile, the block's address and length, and whether the unit's flash must
// hold the block afterwards.
struct WriteCase {
  const char* profile;
  int address;
  int length;
  bool written;
  const char* why;
};

// clang-format off
const WriteCase kWrites[] = {
  // atmega328: protected 0x7000..0x7F00, flash up to 0x8000.
  {"atmega328", 0x6FFF, 1, true,  "last byte below the bootloader"},
  {"atmega328", 0x6FFE, 2, true,  "ends right below it"},
  {"atmega328", 0x6FFF, 2, false, "runs into it"},
  {"atmega328", 0x7000, 1, false, "its first byte"},
  {"atmega328", 0x7F00, 1, false, "the end of the protected range"},
  {"atmega328", 0x7F10, 4, true,  "the last block, above the range"},
  {"atmega328", 0x1000, 0, false, "nothing to write"},
  {"atmega128", 0x0FFC, 8, true,  "across a page boundary"},
  {"atmega128", 0x1DFD0 + 27, 3, true, "calibration and its complement"},
  // samc21: protected 0..0x8000, the application from 0xC000.
  {"samc21",    0x8000, 1, false, "the end of the protected range"},
  {"samc21",    0x8001, 2, true,  "above it"},
  {"samc21",    0xC0FE, 4, true,  "across a page boundary"},
  {"dspic30f4011", 0x0100, 6, true, "application area"},
  {"sh7047",    0x2000, 3, true,  "application area"},
  {"sh7047",    0x3D000, 1, false, "the bootloader"},
};
// clang-format on

TEST(DirectJobWrite, OutsideTheProtectedRangeOnly) {
  // Each case builds its own SimLink, so earlier writes never carry into the flash that the next
  // case starts from.
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(std::string(c.profile) + ": " + c.why);
    SimLink link(ProfileNamed(c.profile));
    ASSERT_TRUE(link.Connect());
    // The head read has to come first, because without it the write is refused outright, as the
    // next test shows.
    ASSERT_EQ(ReadHeadJob(link), 0) << link.ch.errorText;
    const std::vector<uint8_t> before = link.unit.GetMemories().flash;
    std::vector<uint8_t> data(static_cast<size_t>(c.length));
    for (size_t i = 0; i < data.size(); ++i) {
      // Each new byte is the complement of the byte already in flash, so any byte actually written
      // shows up in the comparison. A zero-length case builds an empty vector and reads nothing.
      data[i] = static_cast<uint8_t>(~before[c.address + i]);  // differs from what is there
    }
    // A write that touches the protected range still returns REQUEST_OK with jobResult 0 here;
    // only the flash comparison below tells a refused case from a written one.
    EXPECT_EQ(link.ch.RequestWriteDirect(c.address, data.data(), c.length), REQUEST_OK);
    EXPECT_EQ(link.ch.jobResult, 0);

    std::vector<uint8_t> expected = before;
    // The whole block is written or none of it. For atmega328 at 0x6FFF with length 2, the block
    // spans 0x6FFF and 0x7000, and because 0x7000 is protected not even 0x6FFF changes.
    if (c.written) std::copy(data.begin(), data.end(), expected.begin() + c.address);
    EXPECT_TRUE(link.unit.GetMemories().flash == expected);
  }
}

TEST(DirectJobWrite, RefusedWhileTheHeadIsUnknownOrOutsideTheFlash) {
  SimLink link(ProfileNamed("atmega328"));
  ASSERT_TRUE(link.Connect());
  const std::vector<uint8_t> before = link.unit.GetMemories().flash;
  const uint8_t data[2] = {0x12, 0x34};
  // Without a head read the protected range is not known.
  EXPECT_EQ(link.ch.RequestWriteDirect(0x6FFE, data, 2), REQUEST_JOB_FAILED);
  // A refused write also sets jobResult to 1, unlike a write skipped inside the protected range.
  EXPECT_EQ(link.ch.jobResult, 1);

  ASSERT_EQ(ReadHeadJob(link), 0) << link.ch.errorText;
  // Past the end of a 32 KB part the address would wrap to its start.
  EXPECT_EQ(link.ch.RequestWriteDirect(0x8000, data, 2), REQUEST_JOB_FAILED);
  // 0x7FFF plus 2 bytes ends at 0x8001, one byte past the part, so the block is refused even
  // though it starts inside the flash.
  EXPECT_EQ(link.ch.RequestWriteDirect(0x7FFF, data, 2), REQUEST_JOB_FAILED);
  // None of the three refused requests changed a byte.
  EXPECT_TRUE(link.unit.GetMemories().flash == before);
}

TEST(DirectJobWrite, RequestKeepsItsOwnCopyOfTheData) {
  SimLink link(ProfileNamed("atmega328"));
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(ReadHeadJob(link), 0);
  std::vector<uint8_t> data = {0x01, 0x02, 0x03};
  ASSERT_EQ(link.ch.RequestWriteDirect(0x200, data.data(), 3), REQUEST_OK);
  // The caller's buffer is overwritten after the request returns; the flash must still hold 01 02
  // 03 at 0x200.
  data.assign(3, 0xEE);
  const std::vector<uint8_t> flash = link.unit.GetMemories().flash;
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x200, flash.begin() + 0x203),
            (std::vector<uint8_t>{0x01, 0x02, 0x03}));
}

// ---------------------------------------------------------------- tunnel

TEST(TunnelJob, OpenAndCloseEndWithAHeadRead) {
  // The samc21 profile is the one whose unit can go behind the tunnel.
  SimLink link(ProfileNamed("samc21"));
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(ReadHeadJob(link), 0) << link.ch.errorText;
  // Before the tunnel is opened, the head read reports no close sequence.
  ASSERT_FALSE(link.ch.head.closeSequence);

  // The -5 seed proves that RequestTest wrote a result.
  int result = -5;
  ASSERT_EQ(link.ch.RequestTest(0, &result), REQUEST_OK);
  EXPECT_EQ(result, 0) << link.ch.errorText << " / " << link.ch.resultDetail;
  // A jobCode of JOB_RDHEAD rather than JOB_TEST shows that the test job chained into a head read.
  EXPECT_EQ(link.ch.jobCode.load(), JOB_RDHEAD) << "handed over to the head read";
  EXPECT_TRUE(link.unit.GetStatus().behindTunnel);
  EXPECT_TRUE(link.ch.head.closeSequence) << "the head read found the unit behind the tunnel";
  // hwTableState is 0 after a head read; compare the -1 left when no head read runs.
  EXPECT_EQ(link.ch.head.hwTableState, 0);

  result = -5;
  // Mode 255 closes the tunnel, and the following head read clears closeSequence again.
  ASSERT_EQ(link.ch.RequestTest(255, &result), REQUEST_OK);
  EXPECT_EQ(result, 0) << link.ch.errorText << " / " << link.ch.resultDetail;
  EXPECT_EQ(link.ch.jobCode.load(), JOB_RDHEAD);
  EXPECT_FALSE(link.unit.GetStatus().behindTunnel);
  EXPECT_FALSE(link.ch.head.closeSequence);
  EXPECT_EQ(link.ch.head.hwTableState, 0);
}

TEST(TunnelJob, UnitWithoutTunnelIsReadAgain) {
  // atmega328 has no tunnel, yet both modes still end in a head read and report success.
  for (int mode : {0, 255}) {
    SCOPED_TRACE(mode);
    SimLink link(ProfileNamed("atmega328"));
    FrameLog log(link);  // before the worker writes
    ASSERT_TRUE(link.Connect());
    // Frames up to `before` belong to Connect, so frames[before] is the first frame the job sends.
    const size_t before = log.Frames().size();
    int result = -5;
    ASSERT_EQ(link.ch.RequestTest(mode, &result), REQUEST_OK);
    EXPECT_EQ(result, 0) << link.ch.errorText;
    EXPECT_EQ(link.ch.jobCode.load(), JOB_RDHEAD);
    EXPECT_FALSE(link.ch.head.closeSequence);
    EXPECT_EQ(link.ch.head.hwTableState, 0);
    const auto frames = log.Frames();
    ASSERT_GT(frames.size(), before);
    // Mode 255 without a tunnel sends nothing of its own: the head read comes first.
    EXPECT_EQ(testing::FrameCommand(frames[before]), mode == 0 ? frame::SND_SPEC : frame::GET_HW_T);
  }
}

// Mode 7 sends no frame, leaves jobCode at JOB_TEST, and leaves the head unread.
TEST(TunnelJob, OtherModesDoNothing) {
  SimLink link(ProfileNamed("atmega328"));
  FrameLog log(link);
  ASSERT_TRUE(link.Connect());
  const size_t before = log.Frames().size();
  int result = -5;
  ASSERT_EQ(link.ch.RequestTest(7, &result), REQUEST_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(link.ch.jobCode.load(), JOB_TEST);
  EXPECT_EQ(log.Frames().size(), before);
  EXPECT_EQ(link.ch.head.hwTableState, -1) << "no head read";
}

}  // namespace
}  // namespace sparvane
