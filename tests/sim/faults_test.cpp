// Faults on demand, and the unit driven from a test thread while the host's
// worker talks to it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/sim_host.h"
#include "wait_until.h"

namespace sparvane::sim {
namespace {

// Sends NOP at even indices and GET_HW_T at odd ones, and returns each result code in order, so a
// fault on frame n shows at index n-1.
std::vector<int> Results(ChannelHost& host, int frames) {
  std::vector<int> rc;
  for (int i = 0; i < frames; ++i) {
    rc.push_back(host.ch.SendCmd(i % 2 ? frame::GET_HW_T : frame::NOP));
  }
  return rc;
}

TEST(SimFaults, NackOnTheNthFrame) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.Connect());
  Faults f;
  // Frames are counted from SetFaults, not from the connection: the third frame after it, a NOP,
  // is refused.
  f.nackFrame = 3;
  host.unit.SetFaults(f);
  EXPECT_EQ(Results(host, 5), (std::vector<int>{0, 0, FRAME_NACK, 0, 0}));
}

TEST(SimFaults, WrongIndexOnTheNthFrame) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.Connect());
  Faults f;
  f.badIndexFrame = 2;
  host.unit.SetFaults(f);
  // Frame 2 is a GET_HW_T, whose data reply carries the wrong index and yields FRAME_DATA_INDEX;
  // the frames after it succeed.
  EXPECT_EQ(Results(host, 4), (std::vector<int>{0, FRAME_DATA_INDEX, 0, 0}))
      << "the host adopts the index and goes on";
  // SetFaults starts the count again, so frame 1 is the next NOP, and its plain acknowledge yields
  // FRAME_ACK_INDEX instead.
  f.badIndexFrame = 1;
  host.unit.SetFaults(f);
  EXPECT_EQ(Results(host, 2), (std::vector<int>{FRAME_ACK_INDEX, 0}));
}

TEST(SimFaults, SilenceFromTheNthFrameUntilPowerOn) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.Connect());
  Faults f;
  f.silentFromFrame = 2;
  host.unit.SetFaults(f);
  EXPECT_EQ(Results(host, 3), (std::vector<int>{0, FRAME_NO_ANSWER, FRAME_NO_ANSWER}));
  // The probe fails as well, since the silent unit answers nothing.
  EXPECT_NE(host.ch.ProbeLink(true), 0);
  // Connect powers the unit on again after the link reset, which ends the silence.
  host.ch.ResetLink();
  ASSERT_TRUE(host.Connect()) << "a power cycle brings it back";
  EXPECT_EQ(Results(host, 3), (std::vector<int>{0, 0, 0}));
}

TEST(SimFaults, PowerFailsAtTheNthPageWrite) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.ConnectAndReadHead());
  Faults f;
  f.powerCycleAtWrite = 2;
  host.unit.SetFaults(f);
  Bytes a(256, 0x11), b(256, 0x22);
  ASSERT_EQ(host.ch.WritePage(0x1000, -1, a.data(), 256), 0);
  // The second page write loses power after the erase.
  EXPECT_NE(host.ch.WritePage(0x1100, 0x1100, b.data(), 256), 0);
  EXPECT_EQ(host.Flash(0x1000, 256), a);
  EXPECT_EQ(host.Flash(0x1100, 256), Bytes(256, 0xFF)) << "erased, not written";
  // The unit came back without stable firmware and waits in its bootloader.
  EXPECT_EQ(host.unit.GetStatus().mode, Mode::kBoot);
  // It restarted at the low rate, which the host has to find again.
  host.ch.ChangeSpeed(128);
  // Lets whatever the unit sent during its restart arrive, so PurgeRx can drop it before the
  // probe.
  host.ch.Sleep(100);
  host.ch.PurgeRx();
  EXPECT_EQ(host.ch.ProbeLink(true), 0);
  EXPECT_EQ(host.ch.SendCmd(frame::NOP), 0);
  // The fault fires only once: the same page written again after the restart stays written.
  EXPECT_EQ(host.ch.WritePage(0x1100, -1, b.data(), 256), 0) << "once only";
  EXPECT_EQ(host.Flash(0x1100, 256), b);
}

TEST(SimFaults, DeadCellTakesNoWrites) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.ConnectAndReadHead());
  Faults f;
  // Offset 5 of the page at 0x1000.
  f.deadCell = 0x1005;
  host.unit.SetFaults(f);
  const Bytes page(256, 0x11);
  ASSERT_EQ(host.ch.WritePage(0x1000, -1, page.data(), 256), 0) << "the unit does not notice";
  Bytes expected = page;
  // The dead cell keeps its erased value 0xFF while the rest of the page takes 0x11.
  expected[5] = 0xFF;
  EXPECT_EQ(host.Flash(0x1000, 256), expected);
}

TEST(SimFaults, SlowPageWritesAnswerLate) {
  ChannelHost host("sh7047-empty");
  ASSERT_TRUE(host.ConnectAndReadHead());
  CBLAchan& ch = host.ch;
  // Both halves of the test are measured against this 220 ms read timeout.
  ch.SetReadTimeout(220);
  Faults f;
  f.slowWriteMs = 150;
  host.unit.SetFaults(f);
  Bytes page(128, 0x33);
  int64_t before = host.clock.NowUs();
  ASSERT_EQ(ch.WritePage(0x2000, -1, page.data(), 128), 0) << ch.traceText;
  // The clock is virtual and counts microseconds, so 150 ms shows as 150000.
  EXPECT_GE(host.clock.NowUs() - before, 150000);
  EXPECT_EQ(ch.SetAddress(0x2000), 0) << "other commands are not slowed";

  // 300 ms is past the 220 ms timeout, so the frame goes unanswered.
  f.slowWriteMs = 300;
  host.unit.SetFaults(f);
  EXPECT_EQ(ch.SendFrame(frame::SND_DATA | frame::kErasePage | frame::kWritePage, 128, page.data()),
            FRAME_NO_ANSWER);
}

TEST(SimFaults, UnitAtAnotherRateIsFoundByTheReconnectCycle) {
  ChannelHost host("atmega128-empty");
  Faults f;
  // The unit talks at 115200, while the host opened the port at 57600.
  f.baud = 115200;
  host.unit.SetFaults(f);
  host.unit.PowerOn();
  // Up to 1100 attempts, one virtual millisecond apart, give the host's reconnect cycle room to
  // reach the unit's rate.
  for (int i = 0; i < 1100 && !host.ch.connected.load(); ++i) {
    host.ch.Sleep(1);
    host.ch.TryConnect();
  }
  ASSERT_TRUE(host.ch.connected.load()) << "the announcement at 115200 is lost at 57600";
  EXPECT_EQ(host.port->Baud(), 115200);
  EXPECT_EQ(host.ch.SendCmd(frame::NOP), 0);
}

TEST(SimFaults, ByteLossAndCorruptionRepeatWithTheSeed) {
  // Each run builds a fresh host, so equal seeds must give equal result vectors.
  auto run = [](uint32_t seed) {
    ChannelHost host("atmega128-empty");
    EXPECT_TRUE(host.Connect());
    Faults f;
    f.dropRate = 0.01;
    f.corruptRate = 0.01;
    f.seed = seed;
    host.unit.SetFaults(f);
    std::vector<int> rc = Results(host, 200);
    // Clearing the faults, waiting and purging lets the link settle. The probe's result is
    // ignored; the NOP after it must succeed.
    host.unit.SetFaults({});
    host.ch.Sleep(100);
    host.ch.PurgeRx();
    host.ch.ProbeLink(true);
    EXPECT_EQ(host.ch.SendCmd(frame::NOP), 0) << "clean again once the faults are off";
    return rc;
  };
  std::vector<int> first = run(7);
  EXPECT_EQ(run(7), first);
  // A different seed must change at least one result.
  EXPECT_NE(run(8), first);
  // Non-zero codes are failures. With 1% drop and 1% corruption, some of the 200 frames must fail,
  // but fewer than half.
  int failed = static_cast<int>(std::count_if(first.begin(), first.end(), [](int r) { return r; }));
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, 100);
}

TEST(SimFaults, VanishedPortCannotBeUsedOrReopened) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.Connect());
  host.port->Vanish();
  EXPECT_TRUE(host.port->Vanished());
  EXPECT_EQ(host.ch.SendCmd(frame::NOP), FRAME_NO_ANSWER);
  // OpenPortDevice returns 1 and leaves the system error in errorText.
  EXPECT_EQ(host.ch.OpenPortDevice("sim", 57600), 1);
  EXPECT_NE(host.ch.errorText.find("No such device"), std::string::npos) << host.ch.errorText;
}

TEST(SimTunnel, OpensToTheUnitBehindAndCloses) {
  ChannelHost host("samc21");
  ASSERT_TRUE(host.ConnectAndReadHead());
  CBLAchan& ch = host.ch;
  // Before the tunnel opens, the head shows no close sequence.
  EXPECT_FALSE(ch.head.closeSequence);
  // The two SND_SPEC commands open the tunnel, and the unit in front acknowledges both.
  EXPECT_EQ(ch.SendCmd8(frame::SND_SPEC, 0x21), 0);
  EXPECT_EQ(ch.SendCmd8(frame::SND_SPEC, 0x28), 0);
  // As the test job: quiet for a while, then the unit behind announces itself.
  ch.SetReadTimeout(0);
  // A read timeout of 0 makes ReadByte return at once, so the loop drains whatever came during the
  // 480 ms quiet time.
  ch.Sleep(480);
  uint8_t b = 0;
  while (ch.ReadByte(b)) {
  }
  bool announced = false;
  // Polls in 1 ms steps for up to 200 ms for the announcement byte; any other byte is skipped.
  for (int i = 0; i < 200 && !announced; ++i) {
    ch.Sleep(1);
    announced = ch.ReadByte(b) && b == frame::kAnnounceByte;
  }
  ASSERT_TRUE(announced);
  while (ch.ReadByte(b)) {
  }
  // A short timeout for the probe, then a long one for reading the head of the unit behind.
  ch.SetReadTimeout(20);
  EXPECT_EQ(ch.ProbeLink(true), 0);
  ch.SetReadTimeout(800);
  ASSERT_EQ(ReadHead(ch), 0) << ch.traceText;
  EXPECT_TRUE(ch.head.closeSequence);

  // The closing sequence, as the worker sends it at its end.
  ch.SendCmd(frame::RESET);
  // RESET and the first SND_SPEC go unchecked. Leftover bytes are drained before the last SND_SPEC
  // returns the link to the unit in front.
  ch.SendCmd8(frame::SND_SPEC, 0x29);
  ch.Sleep(1);
  ch.SetReadTimeout(0);
  while (ch.ReadByte(b)) {
  }
  ch.SetReadTimeout(800);
  ch.SendCmd8(frame::SND_SPEC, 0x20);
  ASSERT_EQ(ReadHead(ch), 0) << ch.traceText;
  // The head read now is the front unit's again, with no close sequence.
  EXPECT_FALSE(ch.head.closeSequence);
}

TEST(SimTunnel, UnitWithoutTunnelStaysWhereItIs) {
  ChannelHost host("atmega128");
  ASSERT_TRUE(host.ConnectAndReadHead());
  // The tunnel commands are acknowledged here too, but the unit stays in front.
  EXPECT_EQ(host.ch.SendCmd8(frame::SND_SPEC, 0x21), 0);
  EXPECT_EQ(host.ch.SendCmd8(frame::SND_SPEC, 0x28), 0);
  EXPECT_EQ(host.ch.SendCmd(frame::NOP), 0);
  EXPECT_FALSE(host.unit.GetStatus().behindTunnel);
}

// ---------------------------------------------------------------- threads

TEST(SimThreads, WorkerFollowsPowerSwitchedFromAnotherThread) {
  // A unit without high speed: a power cycle finds the host at the same rate.
  ChannelHost host("atmega328");
  CBLAchan& ch = host.ch;
  ASSERT_EQ(ch.StartWorker(), 0);
  // The worker starts before power-on, so it finds the unit by itself.
  host.unit.PowerOn();
  ASSERT_TRUE(WaitUntil([&] { return ch.connected.load() != 0; }));
  // RequestReadHead returns at once; the job's end shows in jobActive and its result in jobResult.
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([&] { return ch.jobActive.load() == 0; }));
  EXPECT_EQ(ch.jobResult, 0) << ch.resultDetail;

  host.unit.PowerOff();
  // The test sends nothing, so only the worker's idle probe can notice the power loss.
  ASSERT_TRUE(WaitUntil([&] { return ch.connected.load() == 0; })) << "the idle probe notices";
  host.unit.PowerOn();
  ASSERT_TRUE(WaitUntil([&] { return ch.connected.load() != 0; }));
  EXPECT_EQ(ch.StopWorker(), 0);
  // The closing RESET restarts the unit; with stable firmware it runs it.
  EXPECT_TRUE(WaitUntil([&] {
    // Each check advances the virtual clock by 10 ms, so the restarted unit can leave its
    // bootloader.
    host.clock.Advance(10000);
    return host.unit.GetStatus().mode == Mode::kApp;
  }));
}

}  // namespace
}  // namespace sparvane::sim
