/*
 * Drives the channel's worker thread over a ScriptedPort answered by a GoodUnit, with the job
 * table changed so three jobs run test-controlled functions. The atomics below are shared between
 * the test thread and the worker: ControlledStep reports entry, publishes progress and spins until
 * the test releases it or a stop is requested. Tests start the worker, link it with Connect, make
 * requests and wait on the channel's atomics; SetUp resets the shared state and TearDown frees any
 * spinning step before the base fixture tears down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "channel/bla_chan.h"
#include "channel/scripted_port.h"
#include "jobs/job_table.h"
#include "wait_until.h"

namespace sparvane {
namespace {

using testing::GoodUnit;
using testing::ScriptedPort;

// A step job whose one working step is controlled by the test.
std::atomic<int> stepEntered{0};
// Set nonzero by the test to let a spinning ControlledStep return; stepResult is what it returns,
// and a nonzero result counts as a failed attempt.
std::atomic<int> stepRelease{0};
std::atomic<int> stepResult{0};

// Publishes a plan and 5 done before spinning, so a test that sees stepEntered reads fixed
// progress: overall 5 * 1000 / 40 = 125, phase 5 * 1000 / 10 = 500. Checking StopRequested lets
// StopWorker end the step.
int ControlledStep(CBLAchan& ch) {
  stepEntered.fetch_add(1);
  ch.SetPlan({10, 30}, 2);
  ch.jobParams.stepDone.store(5);
  while (!stepRelease.load() && !ch.StopRequested()) std::this_thread::yield();
  return stepResult.load();
}

// Returns the request's value plus one, so RequestTest(41) gives 42 only when the job ran with its
// own parameter.
int QuickOnce(CBLAchan& ch) {
  return ch.jobParams.jobValue + 1;
}

// Stands for a head read that found the unit behind a tunnel.
int MarkTunnel(CBLAchan& ch) {
  // Setting closeSequence is what makes StopWorker end with the closing frames checked in
  // StopSendsTheClosingSequenceAfterATunnel.
  ch.head.closeSequence = true;
  return 0;
}

// One step; 7, kCommunication and "step failed" are the result, failure kind and text the job ends
// with once its attempts fail.
const JobStep kControlledSteps[] = {
    {0, "Read Head", ControlledStep, 7, FailureKind::kCommunication, "step failed"}};

JobTable TestTable() {
  JobTable t = DefaultJobTable();
  // The read-head job runs the controlled step list, the test and write-direct jobs one function
  // each; every other job keeps its default entry.
  t[JOB_RDHEAD] = {.tag = "{JOB_RDHEAD}", .steps = kControlledSteps};
  t[JOB_TEST] = {.tag = "{JOB_TEST}", .once = QuickOnce};
  t[JOB_WRDIRECT] = {.tag = "{JOB_WRDIRECT}", .once = MarkTunnel};
  return t;
}
const JobTable kTable = TestTable();

class ChannelWorker : public testing::ScriptedChannel {
 protected:
  ChannelWorker() : ScriptedChannel(kTable) {}
  void SetUp() override {
    stepEntered = 0;
    stepRelease = 0;
    stepResult = 0;
    ScriptedChannel::SetUp();
    // Installed after the base SetUp so it replaces the port's responder; while unitOn is false
    // every written frame goes unanswered.
    port->responder = [this](ScriptedPort& p, const std::vector<uint8_t>& bytes) {
      if (unitOn.load()) unit(p, bytes);
    };
  }
  void TearDown() override {
    // Frees a step still spinning, so the worker can leave its job before the base fixture tears
    // down.
    stepRelease = 1;
    ScriptedChannel::TearDown();
  }
  void Connect() {
    port->Queue({0x00, frame::kAnnounceByte, frame::kAnnounceByte});
    ASSERT_TRUE(WaitUntil([&] { return ch.connected.load() == 1; }));
  }

  GoodUnit unit;
  // Off, the unit answers nothing, so the worker cannot find it by probing.
  std::atomic<bool> unitOn{true};
};

TEST_F(ChannelWorker, RequestsWithoutWorkerReturnTwo) {
  uint8_t b = 0;
  int r = 0;
  EXPECT_EQ(ch.RequestReadHead(), REQUEST_NO_WORKER);
  EXPECT_EQ(ch.RequestUpload("f.hex", nullptr), REQUEST_NO_WORKER);
  EXPECT_EQ(ch.RequestLoad(0, &b), REQUEST_NO_WORKER);
  EXPECT_EQ(ch.RequestTest(0, &r), REQUEST_NO_WORKER);
  EXPECT_EQ(ch.jobActive.load(), 0);
}

TEST_F(ChannelWorker, StartWorkerRules) {
  EXPECT_EQ(ch.StartWorker(), 0);
  // A second start while running is refused with 2; a channel the fixture never set up refuses
  // with 1.
  EXPECT_EQ(ch.StartWorker(), 2);
  EXPECT_EQ(ch.StopWorker(), 0);
  CBLAchan closed{DefaultJobTable()};
  EXPECT_EQ(closed.StartWorker(), 1);
}

TEST_F(ChannelWorker, JobRequestedWithoutLinkWaitsForIt) {
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  // With no link the first request is held: a second one is busy, the step has not run, and
  // GetProgress returns 2, against 1 with no job waiting and 0 while one runs.
  EXPECT_EQ(ch.RequestDownload("x.hex"), REQUEST_BUSY);
  EXPECT_EQ(ch.jobCode.load(), JOB_RDHEAD);
  EXPECT_EQ(stepEntered.load(), 0);
  int overall = -1, phase = -1;
  EXPECT_EQ(ch.GetProgress(&overall, &phase), 2);
  Connect();
  ASSERT_TRUE(WaitUntil([] { return stepEntered.load() > 0; }));
  stepRelease = 1;
  ASSERT_TRUE(WaitUntil([&] { return ch.jobActive.load() == 0; }));
  EXPECT_EQ(ch.jobResult, 0);
}

TEST_F(ChannelWorker, WaitingRequestReturnsFourWhenTheLinkIsDown) {
  // No unit on the line: the worker's polls run on the virtual clock, and a unit
  // that answers would be found by the silent-bootloader probe before the request.
  port->responder = nullptr;
  ASSERT_EQ(ch.StartWorker(), 0);
  uint8_t value = 0;
  // The load waits for its answer and returns REQUEST_LINK_LOST as no link comes, yet the job
  // stays requested for a later link.
  EXPECT_EQ(ch.RequestLoad(0x100, &value), REQUEST_LINK_LOST);
  EXPECT_EQ(ch.jobActive.load(), 1) << "the job stays requested";
  EXPECT_EQ(ch.jobCode.load(), JOB_LD);
}

TEST_F(ChannelWorker, NegativeSpeedCodeRunsWithoutLink) {
  ASSERT_EQ(ch.StartWorker(), 0);
  EXPECT_EQ(ch.RequestSpeed(-127), REQUEST_OK);  // low byte 0x81: the high rate
  EXPECT_EQ(port->Baud(), 115200);
  bool sawSetSpeed = false;
  for (const auto& w : port->Writes()) sawSetSpeed |= w.size() == 5 && w[0] == 0x02 && w[2] == 0x81;
  EXPECT_TRUE(sawSetSpeed);
}

TEST_F(ChannelWorker, ProgressFollowsThePlan) {
  int overall = -1, phase = -1;
  ASSERT_EQ(ch.StartWorker(), 0);
  EXPECT_EQ(ch.GetProgress(&overall, &phase), 1);
  Connect();
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([] { return stepEntered.load() > 0; }));
  ASSERT_EQ(ch.GetProgress(&overall, &phase), 0);
  // Phase 0 (steps 0 and 1): base 0, 5 of 10 done, total 10 + 30.
  EXPECT_EQ(overall, 5 * 1000 / 40);
  EXPECT_EQ(phase, 500);
}

TEST_F(ChannelWorker, CountedFailuresEndTheJobWithTheStepsMessage) {
  stepResult = 1;
  stepRelease = 1;
  ASSERT_EQ(ch.StartWorker(), 0);
  Connect();
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([&] { return ch.jobActive.load() == 0; }));
  // A nonzero step result is a failed attempt; after four of them the job ends with the step's own
  // code, kind and text.
  EXPECT_EQ(stepEntered.load(), 4) << "four attempts";
  EXPECT_EQ(ch.jobResult, 7);
  EXPECT_EQ(ch.failureKind, FailureKind::kCommunication);
  EXPECT_EQ(ch.workerPhase.load(), WorkerPhase::kFailed);
  EXPECT_EQ(ch.errorText, "step failed");
}

TEST_F(ChannelWorker, PhaseTellsLookingLinkedRunningAndDone) {
  // On a virtual clock the worker's probes come at once: with the unit on it
  // could be linked before the test first looks.
  unitOn = false;
  ASSERT_EQ(ch.StartWorker(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ch.workerPhase.load() == WorkerPhase::kLookingForUnit; }));
  unitOn = true;
  Connect();
  EXPECT_TRUE(WaitUntil([&] { return ch.workerPhase.load() == WorkerPhase::kLinked; }));
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([] { return stepEntered.load() > 0; }));
  EXPECT_EQ(ch.workerPhase.load(), WorkerPhase::kRunning);
  EXPECT_EQ(StepOf(ch.jobStep.load()), 0);
  stepRelease = 1;
  ASSERT_TRUE(WaitUntil([&] { return ch.jobActive.load() == 0; }));
  EXPECT_EQ(ch.workerPhase.load(), WorkerPhase::kDone);
  EXPECT_EQ(ch.failureKind, FailureKind::kNone);
}

TEST_F(ChannelWorker, StopWithoutWorkerSendsNothing) {
  EXPECT_EQ(ch.StopWorker(), 0);
  EXPECT_TRUE(port->Writes().empty());
}

TEST_F(ChannelWorker, StopAlwaysSendsResetEvenWithoutLink) {
  ASSERT_EQ(ch.StartWorker(), 0);
  ASSERT_EQ(ch.StopWorker(), 0);
  auto writes = port->Writes();
  ASSERT_FALSE(writes.empty());
  // The last write is this fixed reset frame even though no unit was ever linked, and the link
  // state is cleared.
  EXPECT_EQ(writes.back(), (std::vector<uint8_t>{0x0F, 0x01, 0x00, 0x32, 0x95}));
  EXPECT_EQ(ch.expectedIndex, 0);
  EXPECT_EQ(ch.connected.load(), 0);
}

TEST_F(ChannelWorker, StopSendsTheClosingSequenceAfterATunnel) {
  ASSERT_EQ(ch.StartWorker(), 0);
  Connect();
  ASSERT_EQ(ch.RequestWriteDirect(0, nullptr, 0), REQUEST_OK);
  size_t before = port->Writes().size();
  ASSERT_EQ(ch.StopWorker(), 0);
  auto writes = port->Writes();
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = before; i < writes.size(); ++i) {
    if (writes[i].size() == 5) frames.push_back(writes[i]);
  }
  ASSERT_GE(frames.size(), 4u);
  // The last four frames must begin and end with a 0x0F frame, with two 0x0A frames carrying 0x29
  // and then 0x20 between them.
  auto tail = std::vector<std::vector<uint8_t>>(frames.end() - 4, frames.end());
  EXPECT_EQ(tail[0][0], 0x0F);
  EXPECT_EQ(tail[1][0], 0x0A);
  EXPECT_EQ(tail[1][2], 0x29);
  EXPECT_EQ(tail[2][0], 0x0A);
  EXPECT_EQ(tail[2][2], 0x20);
  EXPECT_EQ(tail[3][0], 0x0F);
}

TEST_F(ChannelWorker, StopDuringAJobMarksItInterrupted) {
  ASSERT_EQ(ch.StartWorker(), 0);
  Connect();
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([] { return stepEntered.load() > 0; }));
  ASSERT_EQ(ch.StopWorker(), 0);
  EXPECT_EQ(ch.jobResult, -1);
  EXPECT_EQ(ch.failureKind, FailureKind::kInterrupted);
  EXPECT_EQ(ch.workerPhase.load(), WorkerPhase::kFailed);
  EXPECT_EQ(ch.resultDetail, "Running process broken");
  EXPECT_EQ(ch.jobActive.load(), 0);
}

// The window may time a job out (clear jobActive) while the worker is still in
// that job's pass; a new request must wait until the worker has left it.
TEST_F(ChannelWorker, RequestWaitsUntilTheWorkerLeftATimedOutJob) {
  ASSERT_EQ(ch.StartWorker(), 0);
  Connect();
  ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(WaitUntil([] { return stepEntered.load() > 0; }));
  ch.jobActive.store(0);  // the window's time-out
  int result = 0;
  // jobActive is clear, but the worker is still inside the step, so the new request is refused as
  // busy.
  EXPECT_EQ(ch.RequestTest(41, &result), REQUEST_BUSY);
  stepRelease = 1;
  ASSERT_TRUE(WaitUntil([&] { return ch.RequestTest(41, &result) != REQUEST_BUSY; }));
  EXPECT_EQ(result, 42) << "the new job ran with its own parameters";
}

// A stop racing a job that ends by itself: the job either completed before the
// stop or ends interrupted, never half of each.
TEST_F(ChannelWorker, StopRacingTheEndOfAJob) {
  stepRelease = 1;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(ch.StartWorker(), 0);
    Connect();
    ASSERT_EQ(ch.RequestReadHead(), REQUEST_OK) << "round " << i;
    // Yielding only on odd rounds varies how far the job gets before the stop.
    if (i % 2) std::this_thread::yield();
    ASSERT_EQ(ch.StopWorker(), 0);
    // Interruption and a -1 result must go together, and a job not interrupted must have ended
    // with 0.
    bool interrupted = ch.resultDetail == "Running process broken";
    EXPECT_EQ(ch.jobResult == -1, interrupted) << "round " << i;
    EXPECT_TRUE(ch.jobResult == 0 || interrupted) << "round " << i;
    EXPECT_EQ(ch.jobActive.load(), 0);
    unit.index = 0;
    ch.ResetLink();
  }
}

}  // namespace
}  // namespace sparvane
