// Finding, keeping and losing a unit, against the simulated unit in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "channel/bla_chan.h"
#include "channel/scripted_port.h"
#include "jobs/job_table.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"
#include "wait_until.h"

namespace sparvane {
namespace {

class ConnectSim : public ::testing::Test {
 protected:
  void Use(const char* profile) {
    const sim::Profile* p = sim::FindProfile(profile);
    ASSERT_NE(p, nullptr) << profile;
    auto next = std::make_unique<sim::Unit>(*p, clock);
    auto port = std::make_unique<sim::SimulatedPort>(*next, clock);
    simPort = port.get();
    ch.AttachPort(std::move(port));  // before the old unit goes: the old port refers to it
    unit = std::move(next);
    ASSERT_EQ(ch.OpenPortDevice("sim", 57600), 0);
  }
  // The unit started while nobody listened: its announcement is long gone.
  void PowerOnUnheard() {
    unit->PowerOn();
    clock.Advance(1000000);
    unit->HostPurge();
  }
  void TearDown() override { ch.StopWorker(); }
  bool Connected() { return ch.connected.load() == 1; }
  // The unit is switched on while the worker listens, which finds it at once.
  ::testing::AssertionResult PowerOnAndConnect() {
    unit->PowerOn();
    if (ch.StartWorker() != 0) return ::testing::AssertionFailure() << "no worker";
    if (!WaitUntil([&] { return Connected(); })) return ::testing::AssertionFailure() << "no link";
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult ReadHead() {
    if (ch.RequestReadHead() != REQUEST_OK) return ::testing::AssertionFailure() << "refused";
    if (!WaitUntil([&] { return ch.jobActive.load() == 0; }))
      return ::testing::AssertionFailure() << "still running";
    if (ch.jobResult != 0)
      return ::testing::AssertionFailure() << ch.errorText << " " << ch.resultDetail;
    return ::testing::AssertionSuccess();
  }

  VirtualClock clock;
  std::unique_ptr<sim::Unit> unit;
  sim::SimulatedPort* simPort = nullptr;
  CBLAchan ch{DefaultJobTable()};
};

TEST_F(ConnectSim, AnnouncementIsAnsweredOnThePollThatSeesIt) {
  Use("atmega128");  // stable firmware: it leaves for the application unless probed
  ASSERT_TRUE(PowerOnAndConnect());
  EXPECT_EQ(ch.idleTicks, 0) << "connected by the announcement, not by a silent-line probe";
  EXPECT_EQ(ch.readTimeoutMs, 800);
  EXPECT_EQ(unit->GetStatus().mode, sim::Mode::kBoot);
}

TEST_F(ConnectSim, UnitWithStableFirmwareLeavesWhenNobodyAnswers) {
  Use("atmega128");
  PowerOnUnheard();
  ASSERT_EQ(ch.StartWorker(), 0);
  // Three reconnect cycles' worth of virtual time.
  ASSERT_TRUE(WaitUntil([&] { return clock.NowMs() > 12000; }));
  EXPECT_FALSE(Connected());
  EXPECT_EQ(unit->GetStatus().mode, sim::Mode::kApp);
}

TEST_F(ConnectSim, SilentBootloaderFoundAtTheLowRate) {
  Use("atmega128-empty");  // no stable firmware: it stays in the bootloader
  PowerOnUnheard();
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Connected(); }));
  EXPECT_EQ(ch.idleTicks, 1000);
  EXPECT_EQ(ch.Port()->Baud(), 57600);
}

TEST_F(ConnectSim, SilentBootloaderFoundAtTheHighRate) {
  Use("atmega128-empty");
  sim::Faults f;
  f.baud = 115200;
  unit->SetFaults(f);
  PowerOnUnheard();
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Connected(); }));
  EXPECT_EQ(ch.idleTicks, 1000) << "after the low-rate probe failed on the same poll";
  EXPECT_EQ(ch.Port()->Baud(), 115200) << "the port stays at the rate that found the unit";
}

TEST_F(ConnectSim, LinkLostWhileIdleResetsTheHead) {
  Use("atmega328");
  ASSERT_TRUE(PowerOnAndConnect());
  ASSERT_TRUE(ReadHead());
  unit->PowerOff();
  ASSERT_TRUE(WaitUntil([&] { return !Connected(); }));
  EXPECT_EQ(ch.head.hwTableState, -1);
  EXPECT_EQ(ch.head.firmwareState, -1);
  EXPECT_EQ(ch.head.commandSetLevel, -1);
  // And it is found again at the next power-on.
  unit->PowerOn();
  ASSERT_TRUE(WaitUntil([&] { return Connected(); }));
}

// A job asked for while no unit answers waits for the link; until a pass of it
// has run on a link it can be withdrawn, and then never runs.
TEST_F(ConnectSim, AJobNotTakenUpIsWithdrawnAndNeverRuns) {
  Use("atmega128-empty");
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  // A pass that finds no link may be under way: it only keeps the job requested.
  ASSERT_TRUE(WaitUntil([&] { return ch.WithdrawUntakenJob(); }));
  EXPECT_EQ(ch.jobActive.load(), 0);
  EXPECT_EQ(ch.jobCode.load(), 0);
  EXPECT_FALSE(ch.WithdrawUntakenJob()) << "nothing left to withdraw";
  unit->PowerOn();
  ASSERT_TRUE(WaitUntil([&] { return Connected(); }));
  EXPECT_EQ(ch.head.hwTableState, -1) << "the withdrawn head read never ran";
}

// Once a pass has run on the link the job is the worker's: it ends by itself.
TEST_F(ConnectSim, AJobTakenUpIsNotWithdrawn) {
  Use("atmega128");
  ASSERT_TRUE(PowerOnAndConnect());
  unit->PowerOff();  // every step fails: the job retries over several passes
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([&] { return ch.JobRunning() || ch.jobActive.load() == 0; }));
  while (ch.jobActive.load() != 0) ASSERT_FALSE(ch.WithdrawUntakenJob());
  EXPECT_EQ(ch.jobCode.load(), JOB_RDHEAD);
  EXPECT_EQ(ch.failureKind, FailureKind::kCommunication) << ch.errorText;
}

TEST_F(ConnectSim, HeadReadRaisesTheRateOfAHighSpeedBootloader) {
  Use("atmega128");  // command set 0x0A: advanced, high speed
  ASSERT_TRUE(PowerOnAndConnect());
  ASSERT_TRUE(ReadHead());
  EXPECT_EQ(ch.Port()->Baud(), 115200);
  EXPECT_EQ(unit->GetStatus().baud, 115200);
  // The link holds at the new rate: a load still works.
  uint8_t value = 0;
  EXPECT_EQ(ch.RequestLoad(0x100, &value), REQUEST_OK);
  EXPECT_TRUE(Connected());
}

TEST_F(ConnectSim, SpeedJobChangesBothSides) {
  Use("atmega128");
  ASSERT_TRUE(PowerOnAndConnect());
  ASSERT_TRUE(ReadHead());
  ASSERT_EQ(ch.Port()->Baud(), 115200);
  // Back to the low rate: the job reads the head (which raises the rate) and then changes it.
  ASSERT_EQ(ch.RequestSpeed(0), REQUEST_OK) << ch.errorText << " " << ch.resultDetail;
  EXPECT_EQ(ch.jobResult, 0);
  EXPECT_EQ(ch.Port()->Baud(), 57600);
  EXPECT_EQ(unit->GetStatus().baud, 57600);
  uint8_t value = 0;
  EXPECT_EQ(ch.RequestLoad(0x100, &value), REQUEST_OK);
  EXPECT_TRUE(Connected());
}

TEST_F(ConnectSim, RefusedSpeedChangeLosesTheLinkUntilTheCycleFindsItAgain) {
  Use("atmega328");  // no high-speed bit: the unit refuses SET_SPEED 1
  ASSERT_TRUE(PowerOnAndConnect());
  ASSERT_EQ(ch.RequestSpeed(1), REQUEST_OK);
  // The link goes and comes back; a load gets through once it is back.
  uint8_t value = 0;
  ASSERT_TRUE(WaitUntil([&] { return ch.RequestLoad(0x100, &value) == REQUEST_OK; }));
  EXPECT_EQ(ch.Port()->Baud(), 57600);
  // The first cycle starts at the rate the port was left at (115200) and both of its
  // probes fail; it ends at 57600, where the second cycle finds the unit.
  EXPECT_EQ(ch.idleTicks, 2000);
}

// An unplugged adapter: the reopen of a rate change fails and leaves the port
// closed while the worker runs on. Disconnecting must still stop the worker, or
// it would reopen the port by itself and the next Connect would find it running.
TEST_F(ConnectSim, ClosePortStopsTheWorkerThatLostItsPort) {
  Use("atmega128");
  ASSERT_TRUE(PowerOnAndConnect());
  simPort->Vanish();
  ASSERT_TRUE(WaitUntil([&] { return !Connected(); }));
  ASSERT_EQ(ch.RequestSpeed(-127), REQUEST_OK);
  EXPECT_EQ(ch.ClosePort(), 0);
  ASSERT_FALSE(ch.WorkerRunning());
  EXPECT_FALSE(ch.PortOpen());

  // The adapter is plugged in again: Connect works.
  Use("atmega128");
  EXPECT_TRUE(PowerOnAndConnect());
}

// ---- Without a unit: a scripted silent line.

class ConnectSilent : public testing::ScriptedChannel {};

TEST_F(ConnectSilent, PortAlternatesAndEndsEachCycleAtTheLowRate) {
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_TRUE(WaitUntil([&] { return port->OpenBauds().size() >= 7; }));
  ASSERT_EQ(ch.StopWorker(), 0);
  auto bauds = port->OpenBauds();
  for (size_t i = 0; i < bauds.size(); ++i) {
    EXPECT_EQ(bauds[i], i % 2 ? 115200 : 57600) << "open " << i;
  }
  EXPECT_EQ(port->timeoutMs, ch.readTimeoutMs) << "the read time-out survives each reopen";
  // The high-rate change sends nothing: only probe bytes and the closing RESET.
  for (const auto& w : port->Writes()) {
    if (w.size() > 1) {
      EXPECT_EQ(w[0], 0x0F);
    }
  }
}

// Disconnecting while the worker is about to reopen the port for the other
// rate: ClosePort must not look at the port until the worker has ended.
TEST_F(ConnectSilent, ClosePortWhileTheWorkerChangesTheRate) {
  std::atomic<bool> probing{false};
  std::atomic<bool> closing{false};
  port->responder = [&](testing::ScriptedPort&, const std::vector<uint8_t>& bytes) {
    // The first probe of the silent-line cycle; the rate change follows it.
    if (!probing.load() && bytes.size() == 1 && bytes[0] == frame::kProbeByte) {
      probing.store(true);
      WaitUntil([&] { return closing.load(); });
    }
  };
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_TRUE(WaitUntil([&] { return probing.load(); }));
  closing.store(true);
  EXPECT_EQ(ch.ClosePort(), 0);
  EXPECT_FALSE(ch.WorkerRunning());
  EXPECT_FALSE(ch.PortOpen());
}

// A USB adapter may hold the probe's acknowledge back for milliseconds; the NOP
// after it must not be judged by that acknowledge.
TEST_F(ConnectSilent, LateProbeAnswerDoesNotSpoilTheFirstNop) {
  testing::GoodUnit unit;
  port->responder = [&](testing::ScriptedPort& p, const std::vector<uint8_t>& bytes) {
    if (bytes.size() == 1 && bytes[0] == frame::kProbeByte) {
      p.QueueLater(5000, frame::AckByte(true, unit.index));
      return;
    }
    unit(p, bytes);
  };
  port->Queue({0x00, frame::kAnnounceByte});
  for (int i = 0; i < 3 && ch.connected.load() == 0; ++i) ch.TryConnect();
  EXPECT_EQ(ch.connected.load(), 1);
  EXPECT_EQ(ch.idleTicks, 0) << "connected on the announcement";
  EXPECT_EQ(ch.expectedIndex, 1);
}

TEST_F(ConnectSilent, JobAcceptedDuringAFailingProbeIsInterrupted) {
  testing::GoodUnit unit;
  std::atomic<bool> probing{false};
  std::atomic<bool> requested{false};
  port->responder = [&](testing::ScriptedPort& p, const std::vector<uint8_t>& bytes) {
    if (!ch.connected.load()) return unit(p, bytes);
    // Connected: the unit has gone. Hold the first probe until the window's request is in.
    if (!probing.load() && bytes.size() == 1 && bytes[0] == frame::kProbeByte) {
      probing.store(true);
      WaitUntil([&] { return requested.load(); });
    }
  };
  port->Queue({frame::kAnnounceByte});
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_TRUE(WaitUntil([&] { return probing.load(); }));
  EXPECT_EQ(ch.RequestReadHead(), REQUEST_OK);
  requested.store(true);
  ASSERT_TRUE(WaitUntil([&] { return ch.connected.load() == 0; }));
  EXPECT_EQ(ch.jobActive.load(), 0);
  EXPECT_EQ(ch.jobResult, -1);
  ch.StopWorker();  // while the responder's captures live
}

// ---- The retry rule of the compound operations.

class CommandRetry : public ConnectSim {
 protected:
  void SetUp() override {
    Use("atmega328");
    unit->PowerOn();
    for (int i = 0; i < 10 && !Connected(); ++i) ch.TryConnect();
    ASSERT_TRUE(Connected());
    ch.head.flashSize = 0x8000;
    ch.head.family = FAMILY_ATMEL;
  }
  void TearDown() override {}
  uint64_t Frames() { return unit->GetStatus().frames; }
};

struct RetryCase {
  const char* name;
  std::function<int(CBLAchan&)> op;
  int goodFrames;  // frames of a clean run
};

TEST_F(CommandRetry, ANackAndAnIndexErrorAreRetried) {
  static const uint8_t page[128] = {1, 2, 3};
  const RetryCase cases[] = {
      {"SetAddress", [](CBLAchan& c) { return c.SetAddress(0x100); }, 1},
      {"ReadPageData", [](CBLAchan& c) { return c.ReadPageData(0x100, 128); }, 2},
      {"WritePage", [](CBLAchan& c) { return c.WritePage(0x200, -1, page, 128); }, 2},
      {"PatchPage", [](CBLAchan& c) { return c.PatchPage(0x300, page, 3); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last frame of the operation is refused once: it is sent again.
    sim::Faults f;
    f.nackFrame = c.goodFrames;
    unit->SetFaults(f);
    uint64_t before = Frames();
    EXPECT_EQ(c.op(ch), 0);
    EXPECT_GT(Frames() - before, static_cast<uint64_t>(c.goodFrames));

    // An answer out of sequence on the first frame is not trusted: that frame
    // goes out again (after the address), and the operation succeeds.
    f = {};
    f.badIndexFrame = 1;
    unit->SetFaults(f);
    before = Frames();
    EXPECT_EQ(c.op(ch), 0);
    EXPECT_GT(Frames() - before, static_cast<uint64_t>(c.goodFrames));
    unit->SetFaults({});
  }
}

TEST_F(CommandRetry, ThreeFailuresGiveUp) {
  sim::Faults f;
  f.silentFromFrame = 1;
  unit->SetFaults(f);
  EXPECT_EQ(ch.SetAddress(0x100), 1);
  EXPECT_EQ(ch.traceText.rfind("<NO ack/nack> [04|02|00..]", 0), 0u) << ch.traceText;
}

TEST_F(CommandRetry, LoadAndStoreReportWhichCommandFailed) {
  uint8_t v = 0;
  EXPECT_EQ(ch.StoreByteAt(0x100, 0x5A), 0);
  EXPECT_EQ(ch.LoadByteAt(0x100, v), 0);
  EXPECT_EQ(v, 0x5A);
  sim::Faults f;
  f.silentFromFrame = 2;  // SET_ADR answered, LD not
  unit->SetFaults(f);
  EXPECT_EQ(ch.LoadByteAt(0x100, v), 4);
  unit->PowerOn();
  unit->SetFaults({});
  f.silentFromFrame = 1;
  unit->SetFaults(f);
  EXPECT_EQ(ch.StoreByteAt(0x100, 1), 3);
}

TEST_F(CommandRetry, MeasurePageSizeFindsTheTruePageSize) {
  for (const char* profile : {"atmega328", "atmega128", "atmega-unknown"}) {
    SCOPED_TRACE(profile);
    ch.ResetLink();
    ch.expectedIndex = 0;
    Use(profile);
    unit->PowerOn();
    for (int i = 0; i < 10 && !Connected(); ++i) ch.TryConnect();
    ASSERT_TRUE(Connected());
    ch.head.flashSize = unit->GetProfile().flashSize - 256;
    ch.head.pageSize = -1;
    ASSERT_EQ(ch.MeasurePageSize(), 0) << ch.traceText << " rx " << ch.rxLength;
    EXPECT_EQ(ch.head.pageSize, unit->GetProfile().pageSize);
  }
}

}  // namespace
}  // namespace sparvane
