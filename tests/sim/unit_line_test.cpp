// The unit on the wire: announcement, probe, frames, index sequence, NACKs,
// resynchronisation, restart. Checked byte for byte, without the channel.
#include <gtest/gtest.h>

#include "sim/sim_host.h"

namespace sparvane::sim {
namespace {

// Talks to a simulated unit through RawHost, which sends bytes and reads what the unit puts on the
// line, with no channel in between. Tests power the unit on, usually send the probe byte, and
// check every reply byte. An acknowledge's bit 0x10 marks acceptance and its low four bits carry
// the sequence index; data replies have a clear top bit. The unit keeps state across calls: the
// index advances with each accepted frame, stays put on refused ones, and starts at 0 again after
// a reset or power cycle. Pacing and the status counters tie the simulated clock to wire and
// programming time.
const Bytes kNop = {0x00, 0x01, 0x00, 0xB3, 0x1B};
const Bytes kReset = {0x0F, 0x01, 0x00, 0x32, 0x95};

TEST(SimUnitLine, AnnouncesAtPowerOnEndingWithEf) {
  RawHost host("atmega128");
  // Before PowerOn the unit is off and sends nothing.
  EXPECT_TRUE(host.Read().empty()) << "a unit that is off says nothing";
  host.unit.PowerOn();
  Bytes announcement = host.Read();
  ASSERT_GE(announcement.size(), 2u);
  EXPECT_EQ(announcement.back(), frame::kAnnounceByte);
}

TEST(SimUnitLine, GoldenNopAfterProbeIsAck1) {
  RawHost host("atmega128");
  host.unit.PowerOn();
  // Drains the announcement so that the probe's answer is read on its own.
  host.Read(5);
  host.Send({frame::kProbeByte});
  EXPECT_EQ(host.Read(), Bytes{frame::AckByte(true, 0)}) << "the probe repeats the last index";
  host.Send(kNop);
  // 0x91 is the acknowledge with index 1, the same byte AckByte(true, 1) builds elsewhere: the
  // first accepted frame after the probe carries index 1.
  EXPECT_EQ(host.Read(), Bytes{0x91});
}

TEST(SimUnitLine, IndexRunsFrom1To15ThenWrapsTo2) {
  RawHost host("atmega328");
  host.PowerOnAndProbe();
  std::vector<int> indices;
  for (int i = 0; i < 17; ++i) {
    host.Send(kNop);
    Bytes got = host.Read();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(frame::AckCheckBitsGood(got[0]));
    ASSERT_TRUE(got[0] & 0x10) << "ACK";
    indices.push_back(got[0] & 0x0F);
  }
  // After 15 the index wraps to 2, skipping 0 and 1, so 17 NOPs end on 3.
  EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 3}));
  // The probe then repeats the last index, 3, without advancing it.
  host.Send({frame::kProbeByte});
  EXPECT_EQ(host.Read(), Bytes{frame::AckByte(true, 3)});
}

struct BadFrameCase {
  const char* what;
  Bytes frame;
};

class SimUnitBadFrame : public testing::TestWithParam<BadFrameCase> {};

TEST_P(SimUnitBadFrame, IsRefusedWithTheLastIndexAndChangesNothing) {
  RawHost host("atmega128");
  host.PowerOnAndProbe();
  host.Send(kNop);
  host.Send(kNop);
  ASSERT_EQ(host.Read(), (Bytes{frame::AckByte(true, 1), frame::AckByte(true, 2)}));
  // The two NOPs took indices 1 and 2. The bad frame is NACKed with 2 and the next NOP still gets
  // 3, so the refused frame consumed no index.
  host.Send(GetParam().frame);
  EXPECT_EQ(host.Read(), Bytes{frame::AckByte(false, 2)});
  host.Send(kNop);
  EXPECT_EQ(host.Read(), Bytes{frame::AckByte(true, 3)}) << "the sequence goes on";
}

// The first case is kNop with only its last byte changed. SET_ADR is tried with two and four bytes
// on a profile that takes three.
INSTANTIATE_TEST_SUITE_P(
    SimCases, SimUnitBadFrame,
    testing::Values(
        BadFrameCase{"crc", {0x00, 0x01, 0x00, 0xB3, 0x1C}},
        BadFrameCase{"crc of a data command", {0x01, 0x01, 0x00, 0x2B, 0xDF}},
        BadFrameCase{"address too short", Frame(frame::SET_ADR, {0x00, 0x10})},
        BadFrameCase{"address too long", Frame(frame::SET_ADR, {0, 0, 0, 0})},
        BadFrameCase{"speed without a code", Frame(frame::SET_SPEED, {1, 2})},
        BadFrameCase{"lock on a wrong complement", Frame(frame::LK_FUSES, {0xCF, 0x31})},
        BadFrameCase{"unknown special", Frame(frame::SND_SPEC, {0x55})},
        BadFrameCase{"command 14", Frame(0x0E, {})},
        BadFrameCase{"block load without block access", Frame(frame::LD, {0, 0, 4})},
        BadFrameCase{"block store without block access", Frame(frame::ST, {0, 0, 1, 5})}),
    [](const auto& info) {
      std::string s = info.param.what;
      for (char& c : s) {
        // Test names allow only letters, digits and underscores, so spaces in the description
        // become underscores.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return s;
    });

TEST(SimUnitLine, DataRepliesAreScrambledAndCarryTheNextIndex) {
  RawHost host("atmega128");
  host.PowerOnAndProbe();
  Bytes reply = host.Exchange(frame::GET_HW_T, {});
  ASSERT_EQ(reply.size(), 6u);
  // A clear top bit marks a data reply, while acknowledges such as 0x91 have it set.
  EXPECT_EQ(reply[0] & 0x80, 0) << "a data reply, not an acknowledge";
  EXPECT_NE(reply[3], 255) << "the data byte goes out scrambled";
  int index = 0;
  EXPECT_EQ(RawHost::ReplyData(reply, &index), Bytes{255}) << "E = 255 * 512 + 256 = 0x1FF00";
  // ReplyData hands back the reply's index, 1, just as the first acknowledge would carry.
  EXPECT_EQ(index, 1);
}

TEST(SimUnitLine, StableUnitLeavesForItsApplicationWithoutProbe) {
  RawHost host("atmega128");
  host.unit.PowerOn();
  host.Read(Unit::kProbeWindowUs / 1000 + 50);  // announcement, then the window passes
  host.Send({frame::kProbeByte});
  host.Send(kNop);
  // After the window, a unit with stable firmware is in its application and answers neither the
  // probe nor frames.
  EXPECT_TRUE(host.Read().empty());
  EXPECT_EQ(host.unit.GetStatus().mode, Mode::kApp);

  host.unit.PowerOn();  // until the next power cycle
  EXPECT_FALSE(host.Read(5).empty());
  host.Send({frame::kProbeByte});
  EXPECT_EQ(host.Read(), Bytes{frame::AckByte(true, 0)});
}

TEST(SimUnitLine, UnitWithoutStableFirmwareStaysInTheBootloader) {
  // Neither empty nor corrupt firmware lets the unit leave when the window closes, so a late probe
  // is still answered with index 0.
  for (const char* name : {"atmega128-empty", "atmega128-corrupt"}) {
    RawHost host(name);
    host.unit.PowerOn();
    host.Read(Unit::kProbeWindowUs / 1000 + 50);
    EXPECT_EQ(host.unit.GetStatus().mode, Mode::kBoot) << name;
    host.Send({frame::kProbeByte});
    EXPECT_EQ(host.Read(), Bytes{frame::AckByte(true, 0)}) << name;
  }
}

TEST(SimUnitLine, FrameThatNeverCompletesIsDroppedAfterAGap) {
  RawHost host("atmega128");
  host.PowerOnAndProbe();
  host.Send({0x04, 0x03, 0x00});  // SET_ADR cut short
  // The partial frame gets no answer. The NOP afterwards still takes index 1, so the unit dropped
  // the partial bytes instead of reading the NOP into the old frame.
  EXPECT_TRUE(host.Read(100).empty());
  host.Send(kNop);
  EXPECT_EQ(host.Read(), Bytes{0x91});
}

TEST(SimUnitLine, NoiseOutsideFramesIsIgnored) {
  RawHost host("atmega128");
  host.PowerOnAndProbe();
  // Bytes that start no frame are dropped without an answer and without touching the index.
  host.Send({0xFF, 0x80, 0xEF});
  host.Send(kNop);
  EXPECT_EQ(host.Read(), Bytes{0x91});
}

TEST(SimUnitLine, ResetAnswersThenRestartsWithIndexZero) {
  RawHost host("atmega128-empty");
  host.PowerOnAndProbe();
  host.Send(kNop);
  host.Send(kNop);
  // Discards the two acknowledges, indices 1 and 2.
  host.Read();
  host.Send(kReset);
  // The reply to RESET and the restart announcement arrive in the same read.
  Bytes got = host.Read();
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(got[1], 3) << "the reply carries the next index";
  // The first six bytes are taken as the reply and the rest as the announcement.
  Bytes announcement(got.begin() + 6, got.end());
  ASSERT_FALSE(announcement.empty());
  EXPECT_EQ(announcement.back(), frame::kAnnounceByte);
  // After the restart, the probe answers with index 0 and the next NOP gets index 1, as after
  // power-on.
  host.Send({frame::kProbeByte});
  EXPECT_EQ(host.Read(), Bytes{frame::AckByte(true, 0)});
  host.Send(kNop);
  EXPECT_EQ(host.Read(), Bytes{0x91});
}

TEST(SimUnitLine, PowerOffSilencesTheUnit) {
  RawHost host("atmega128-empty");
  host.PowerOnAndProbe();
  // Switched off mid-session, the unit answers neither probe nor frame, and its status shows kOff.
  host.unit.PowerOff();
  host.Send({frame::kProbeByte});
  host.Send(kNop);
  EXPECT_TRUE(host.Read().empty());
  EXPECT_EQ(host.unit.GetStatus().mode, Mode::kOff);
}

TEST(SimUnitLine, SpeedChangeAnswersAtTheOldRateThenSwitches) {
  RawHost host("atmega128");
  host.PowerOnAndProbe();
  // The acknowledge still goes out at 57600, and only then does the unit switch.
  EXPECT_EQ(host.Exchange(frame::SET_SPEED, {1}), Bytes{0x91});
  EXPECT_EQ(host.unit.GetStatus().baud, 115200);
  host.Send(kNop);
  EXPECT_TRUE(host.Read().empty()) << "the host still at 57600 is not understood";
  // Reopening the port at 115200 brings host and unit together again. The NOP gets index 2, after
  // SET_SPEED took 1.
  host.port.Open("sim", 115200);
  host.Send(kNop);
  EXPECT_EQ(host.Read(), Bytes{frame::AckByte(true, 2)});
}

TEST(SimUnitLine, SpeedChangeIsRefusedWithoutTheHighSpeedBit) {
  RawHost host("atmega328");
  host.PowerOnAndProbe();
  // atmega328 reports only the basic command set, so SET_SPEED 1 is NACKed with index 0 and the
  // rate stays. Code 0 is then acknowledged with index 1.
  EXPECT_EQ(host.Exchange(frame::SET_SPEED, {1}), Bytes{frame::AckByte(false, 0)});
  EXPECT_EQ(host.unit.GetStatus().baud, 57600);
  EXPECT_EQ(host.Exchange(frame::SET_SPEED, {0}), Bytes{0x91});
}

TEST(SimUnitLine, PacedLinkTakesWireTime) {
  RawHost host("atmega128-empty");
  host.unit.SetPacing(true);
  host.PowerOnAndProbe();
  int64_t before = host.clock.NowUs();
  // A full 256-byte page with both the erase and write flags, so the unit has programming time to
  // add before the acknowledge.
  host.Send(Frame(frame::SND_DATA | frame::kErasePage | frame::kWritePage, Bytes(256, 0x12)));
  host.port.SetReadTimeout(800);
  uint8_t b = 0;
  ASSERT_EQ(host.port.ReadByte(b), 1);
  EXPECT_EQ(b, 0x91);
  // 260 bytes at 57600 baud plus the profile's 4.5 ms page write.
  EXPECT_GE(host.clock.NowUs() - before, int64_t{260} * 10'000'000 / 57600 + 4500);
}

// What the benchmarks set the wall time against: the bytes' time on the wire
// both ways and the unit's programming time, with pacing or without.
TEST(SimUnitLine, StatusCountsWireAndProgrammingTime) {
  // Unpaced, the counters still add up wire time but no work time. Paced, the page write appears
  // as 4500 us of work.
  for (bool paced : {false, true}) {
    RawHost host("atmega128-empty");
    host.unit.SetPacing(paced);
    host.PowerOnAndProbe();
    const Status before = host.unit.GetStatus();
    host.Send(Frame(frame::SND_DATA | frame::kErasePage | frame::kWritePage, Bytes(256, 0x12)));
    host.port.SetReadTimeout(800);
    uint8_t b = 0;
    ASSERT_EQ(host.port.ReadByte(b), 1);
    const Status after = host.unit.GetStatus();
    // 260 bytes of the frame and the acknowledge, 174 us each at 57600 baud.
    EXPECT_EQ(after.wireUs - before.wireUs, 261 * 174) << paced;
    EXPECT_EQ(after.workUs - before.workUs, paced ? 4500 : 0) << paced;
  }
}

}  // namespace
}  // namespace sparvane::sim
