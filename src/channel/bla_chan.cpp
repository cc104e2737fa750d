/*
 * A channel to the unit that runs one worker thread: while unlinked it tries to connect, while
 * idle it tests the link, and it runs jobs other threads request. A request fills the job fields
 * and raises jobActive last. The worker takes the job up under takeUpMutex_, runs its offline
 * function, its once function or its table of steps, and records the outcome under resultMutex_.
 * StopWorker raises stopRequest under that same lock, waits for the thread, then sends the closing
 * commands itself and puts the port's settings back. The port is opened by COM number through the
 * port registry or by device name.
 */
#include "channel/bla_chan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "channel/port_registry.h"
#include "channel/traffic_log.h"

namespace sparvane {

namespace {

// How long StopWorker waits for the worker to end before giving up with an error.
constexpr int kStopWaitMs = 1250;

// Sleeps in real time rather than on the link's clock that Sleep uses; WaitForJob polls with it.
void SleepRealMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CBLAchan::CBLAchan(const JobTable& jobs) : jobs_(jobs) {
  // Seeded from the time, with the modulo and +1 keeping the seed in 1..0x7fff; randomBase is
  // mixed into each worker start's seed.
  std::minstd_rand seeder(static_cast<unsigned>(std::time(nullptr) % 0x7fff) + 1);
  randomBase = static_cast<int>(seeder() & 0x7fff);
  ResetLink();
}

CBLAchan::~CBLAchan() {
  if (StopWorker() != 0 && worker_.joinable()) {
    // The worker is stuck in a long call; it sees stopRequest when that returns.
    worker_.join();
  }
}

// Marks every head field unread with -1 and drops the link flag.
void CBLAchan::ResetLink() {
  idleTicks = 0;
  {
    std::lock_guard<std::mutex> lock(headMutex_);
    head.hwTableState = -1;
    head.firmwareState = -1;
    head.commandSetLevel = -1;
    head.pageSize = -1;
  }
  connected.store(0, std::memory_order_release);  // last: the head is marked unread first
}

// Copied under headMutex_ so that the caller gets one consistent snapshot.
DeviceHead CBLAchan::CopyHead() const {
  std::lock_guard<std::mutex> lock(headMutex_);
  return head;
}

// ---------------------------------------------------------------- port

void CBLAchan::AttachPort(std::unique_ptr<SerialPort> port) {
  if (port_) port_->Close();
  port_ = std::move(port);
}

// Returns 1 when the registry cannot map the number, and otherwise OpenPortDevice's result.
int CBLAchan::OpenPort(int number, int baud) {
  portNumber = number;
  PortRegistry registry;
  std::string device;
  // Parsing the number scans for devices plugged in since the registry was written.
  if (registry.ParsePort("COM" + std::to_string(number), device) != 0) {
    errorText = "COM Open - port COM" + std::to_string(number) +
                " cann't be opened: " + registry.ErrorText();
    return 1;
  }
  return OpenPortDevice(device, baud);
}

int CBLAchan::OpenPortDevice(const PortName& device, int baud) {
  // The device port is made on first use; a port that is open is closed before reopening.
  if (!port_) port_ = MakeDevicePort();
  if (port_->IsOpen()) port_->Close();
  portDevice = device;
  if (port_->Open(device, baud) != 0) {
    // The worker gets here too (a rate change), while StopWorker may clear the texts.
    std::lock_guard<std::mutex> lock(resultMutex_);
    errorText = port_->ErrorText();
    return 1;
  }
  // Linux does not keep a read time-out across a close; put ours back.
  if (readTimeoutMs >= 0) port_->SetReadTimeout(readTimeoutMs);
  return 0;
}

int CBLAchan::ClosePort() {
  // The worker closes and reopens the port to change the rate, and a failed
  // reopen leaves it closed while the worker runs on: it is stopped first, and
  // only then is the port's state looked at.
  if (WorkerRunning()) {
    // A stop that times out returns its 1 here and leaves the port untouched.
    int rc = StopWorker();
    if (rc != 0) return rc;
  }
  if (!PortOpen()) return 0;
  port_->PurgeRx();
  port_->Close();
  return 0;
}

void CBLAchan::SetReadTimeout(int ms) {
  // A value given while the port is closed is not stored, so it is not put back on the next open.
  if (!PortOpen() || ms == readTimeoutMs) return;
  port_->SetReadTimeout(ms);
  readTimeoutMs = ms;
}

int CBLAchan::ReadByte(uint8_t& b) {
  if (!PortOpen()) return 0;
  int n = port_->ReadByte(b);
  // Only a received byte is logged, as direction 0.
  if (n == 1) LogByte(0, b);
  return n;
}

void CBLAchan::WriteByte(uint8_t b) {
  LogByte(1, b);
  if (PortOpen()) port_->Write(&b, 1);
}

void CBLAchan::Sleep(int ms) {
  LinkClock().SleepMs(ms);
}

void CBLAchan::PurgeRx() {
  if (PortOpen()) port_->PurgeRx();
}

// ---------------------------------------------------------------- worker

int CBLAchan::StartWorker() {
  // Returns 1 without an open port, 2 when the worker is running, and 16 when the thread cannot
  // start.
  if (!PortOpen()) return 1;
  if (WorkerRunning()) return 2;
  // The caller's time-out is kept for StopWorker to restore; the worker reads with 1 ms so that
  // its loop keeps moving.
  savedTimeouts = readTimeoutMs;
  SetReadTimeout(1);
  port_->SaveSettings();
  ResetLink();
  jobActive.store(0, std::memory_order_release);
  jobResult = -1;
  jobCode.store(0);
  jobFileName.clear();
  jobNote.reset();
  jobNoteText.reset();
  workerPhase.store(WorkerPhase::kLookingForUnit, std::memory_order_release);
  stopRequest.store(0, std::memory_order_release);
  workerDone_ = false;
  head.closeSequence = false;  // before the worker exists, which may read it
  try {
    // The thread marks its end under workerEndMutex_ and notifies; StopWorker's timed wait watches
    // that flag, since join alone cannot time out.
    worker_ = std::thread([this] {
      WorkerLoop();
      std::lock_guard<std::mutex> lock(workerEndMutex_);
      workerDone_ = true;
      workerEnded_.notify_all();
    });
  } catch (const std::system_error&) {
    return 16;
  }
  return 0;
}

int CBLAchan::StopWorker() {
  if (!WorkerRunning()) return 0;
  bool interrupted = false;
  {
    // Clearing the texts and marking the interruption under resultMutex_ orders this stop against
    // EndJob and RunJobPass.
    std::lock_guard<std::mutex> lock(resultMutex_);
    resultDetail.clear();
    errorText.clear();
    if (jobActive.load(std::memory_order_acquire)) {
      interrupted = true;
      jobActive.store(0, std::memory_order_release);
      MarkInterrupted();
    }
    // Under the same lock: a job that ends from here on sees the stop and
    // leaves the results alone.
    stopRequest.store(1, std::memory_order_release);
  }
  {
    std::unique_lock<std::mutex> lock(workerEndMutex_);
    // The predicate also covers a worker that ended before the wait began, and spurious wake-ups.
    if (!workerEnded_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                               [this] { return workerDone_; })) {
      std::lock_guard<std::mutex> results(resultMutex_);
      // worker_ stays joinable; the destructor joins it.
      errorText = "Deathlock - com thread closing failed";
      return 1;
    }
  }
  worker_.join();
  // A rate change the job had begun goes on to reopen the port, and a failed
  // reopen leaves its text; that is not the outcome of the interrupted job.
  if (interrupted) MarkInterrupted();

  // The closing commands go out from this thread now that the worker is gone.
  if (head.closeSequence) {
    // Sent only when the worker left closeSequence set.
    SendCmd(frame::RESET);
    SendCmd8(frame::SND_SPEC, frame::SPEC_TUNNEL_CLOSE);
    SendCmd8(frame::SND_SPEC, frame::SPEC_TUNNEL_CLOSED);
  }
  SendCmd(frame::RESET);
  expectedIndex = 0;
  Sleep(30);
  // Puts back the time-out that StartWorker saved.
  if (savedTimeouts >= 0) SetReadTimeout(savedTimeouts);
  if (PortOpen()) port_->RestoreSettings();

  connected.store(0, std::memory_order_release);
  jobActive.store(0, std::memory_order_release);
  jobCode.store(0);
  jobFileName.clear();
  jobNote.reset();
  jobNoteText.reset();
  return 0;
}

// Sets result -1, kind kInterrupted, a fixed detail and no error text; it is called under
// resultMutex_ or after the worker is joined.
void CBLAchan::MarkInterrupted() {
  SetOutcome(-1, FailureKind::kInterrupted);
  resultDetail = "Running process broken";
  errorText.clear();
}

void CBLAchan::WorkerLoop() {
  // The same modulo and +1 as in the constructor keep the seed in 1..0x7fff.
  workerRandom_.seed(static_cast<unsigned>(std::time(nullptr) + randomBase) % 0x7fff + 1);
  int lastJobCode = 0;
  // Each pass connects when unlinked, tests the link when idle, logs a changed job code, then
  // takes up a requested job.
  while (!StopRequested()) {
    if (!connected.load(std::memory_order_acquire)) {
      statusText.show("Connecting ZIR");
      workerPhase.store(WorkerPhase::kLookingForUnit, std::memory_order_release);
      Sleep(1);
      TryConnect();
      if (connected.load(std::memory_order_acquire)) {
        workerPhase.store(WorkerPhase::kLinked, std::memory_order_release);
      }
    }
    if (connected.load(std::memory_order_acquire) && !jobActive.load(std::memory_order_acquire)) {
      Sleep(5);
      // Link tests run only while no job is active.
      TestLink();
    }
    int code = jobCode.load();
    if (code != lastJobCode) {
      lastJobCode = code;
      // Codes outside 1..JOB_COUNT-1, and codes without a tag, are logged as {JOBn}; a code back
      // at 0 logs {JOB0}.
      const char* tag = code > 0 && code < JOB_COUNT ? jobs_[code].tag : nullptr;
      if (tag) {
        LogText(tag);
      } else {
        char text[24];
        std::snprintf(text, sizeof text, "{JOB%i}", code);
        LogText(text);
      }
      LogNewLine();
    }
    if (jobActive.load()) {
      bool takenUp;
      {
        // jobRunning_ is set under takeUpMutex_, which WithdrawUntakenJob also holds, so a
        // withdrawal and a take-up cannot interleave.
        std::lock_guard<std::mutex> lock(takeUpMutex_);
        jobRunning_.store(1);
        takenUp = jobActive.load() != 0;
        // Without a link the pass only keeps the job requested.
        if (takenUp && connected.load(std::memory_order_acquire)) jobTakenUp_ = true;
      }
      if (takenUp) RunJobPass();
      jobRunning_.store(0, std::memory_order_release);
    }
  }
}

void CBLAchan::RunJobPass() {
  int code = jobCode.load();
  const JobDef* def = code > 0 && code < JOB_COUNT ? &jobs_[code] : nullptr;
  // An unknown code, or a job with nothing to run, ends at once with success.
  if (!def || (!def->once && def->steps.empty() && !def->offline)) {
    EndJob(0, FailureKind::kNone, "");  // nothing to do for an unknown job code
    return;
  }
  if (def->offline) {
    // nullopt from offline means the job needs the unit, so it goes on.
    if (std::optional<int> result = def->offline(*this)) {
      EndJob(*result, *result == 0 ? FailureKind::kNone : FailureKind::kCommunication, "");
      return;
    }
  }
  if (!connected.load(std::memory_order_acquire)) return;  // stays requested
  workerPhase.store(WorkerPhase::kRunning, std::memory_order_release);
  if (def->once) {
    int result = def->once(*this);
    // A job may hand over to another in the same request (the tunnel job
    // continues with a head read); it stays active then.
    if (jobCode.load() == code) {
      std::lock_guard<std::mutex> lock(resultMutex_);
      // StopWorker raises stopRequest under this same lock. Either the stop has already marked the
      // job interrupted and this outcome is dropped, or this outcome lands first.
      if (!StopRequested()) {
        SetOutcome(result, result == 0 ? FailureKind::kNone : FailureKind::kCommunication);
        FinishJob();
      }
    }
    return;
  }
  RunStepJob(*def);
}

void CBLAchan::RunStepJob(const JobDef& def) {
  while (jobActive.load(std::memory_order_acquire) && !StopRequested()) {
    int step = jobStep.load();
    // Even jobStep values are hand-overs that reset the step's counters and move to the next odd
    // value; odd values run the step that StepOf gives.
    if (step % 2 == 0) {
      // Hand-over between working steps.
      jobParams.stepErrors = 0;
      jobParams.stepDone.store(0);
      jobStep.store(step + 1);
      if (static_cast<size_t>(StepOf(step)) >= def.steps.size()) {
        EndJob(0, FailureKind::kNone, "");
        return;
      }
      continue;
    }
    const JobStep& s = def.steps[static_cast<size_t>(StepOf(step))];
    if (s.statusText) statusText.store(s.statusText);
    int rc = s.run(*this);
    // A stop during the step leaves the outcome to StopWorker.
    if (StopRequested()) return;
    switch (rc) {
      case 0:
        jobStep.store(step + 1);
        break;
      // The loop goes on with jobStep as the step left it.
      case kStepHandled:
        break;
      // Returns to WorkerLoop, which reruns the same step on a later pass.
      case kStepAgain:
        return;
      // Error 1 retries on a later pass. stepErrors is reset at each hand-over and ends the job on
      // the fourth 1 in the same step: 1, 2 and 3 retry, and 4 > 3 ends it.
      case 1:
        if (++jobParams.stepErrors > 3) EndJob(s.failResult, s.failKind, s.failMessage);
        return;
      default:
        EndJob(s.failResult, s.failKind, s.failMessage);
        return;
    }
  }
}

// detail defaults to the trace text; on success neither the detail nor the error text is touched.
void CBLAchan::EndJob(int result, FailureKind kind, const std::string& message,
                      const char* detail) {
  std::lock_guard<std::mutex> lock(resultMutex_);
  if (StopRequested()) return;  // the stop has marked the job interrupted
  SetOutcome(result, result == 0 ? FailureKind::kNone : kind);
  if (result != 0) {
    resultDetail = detail ? detail : traceText;
    errorText = message;
  }
  FinishJob();
}

// The phase follows from kind: kNone gives kDone, and anything else gives kFailed.
void CBLAchan::SetOutcome(int result, FailureKind kind) {
  jobResult = result;
  failureKind = kind;
  workerPhase.store(kind == FailureKind::kNone ? WorkerPhase::kDone : WorkerPhase::kFailed,
                    std::memory_order_release);
}

// Withdraws a requested job only while the worker has neither begun nor taken it up.
bool CBLAchan::WithdrawUntakenJob() {
  std::lock_guard<std::mutex> lock(takeUpMutex_);
  if (!jobActive.load(std::memory_order_acquire) || jobTakenUp_ || jobRunning_.load()) {
    return false;
  }
  jobActive.store(0, std::memory_order_release);
  jobCode.store(0);
  return true;
}

void CBLAchan::FinishJob() {
  // The worker is done with the job block once it ends the job itself.
  jobRunning_.store(0);
  jobActive.store(0, std::memory_order_release);
}

// phaseStart holds running sums of the weights: {2, 3, 5} with totalPhases 3 gives starts 0, 2, 5,
// 10 and progressTotal 10. phaseCount is stored last with release, so GetProgress, reading it with
// acquire, sees the filled arrays.
void CBLAchan::SetPlan(std::initializer_list<int> weights, int totalPhases) {
  auto& p = jobParams;
  int i = 0;
  for (int w : weights) p.phaseWeight[i++] = w;
  p.phaseStart[0] = 0;
  for (int k = 1; k <= i; ++k) p.phaseStart[k] = p.phaseStart[k - 1] + p.phaseWeight[k - 1];
  p.progressTotal = p.phaseStart[totalPhases];
  p.phaseCount.store(totalPhases, std::memory_order_release);
}

// ---------------------------------------------------------------- requests

int CBLAchan::AcceptRequest(int code, const auto& writeParams) {
  if (!WorkerRunning()) return REQUEST_NO_WORKER;
  // A job not yet finished, or one still in its pass, makes a request busy.
  if (jobActive.load(std::memory_order_acquire) || jobRunning_.load()) return REQUEST_BUSY;
  {
    std::lock_guard<std::mutex> lock(takeUpMutex_);
    jobTakenUp_ = false;
  }
  jobCode.store(code);
  writeParams();
  resultWarning.clear();
  jobParams.progressTotal = -1;
  jobStep.store(0);
  jobParams.phaseCount.store(0);
  // Raised last with release: the worker, reading it with acquire, sees the code and the
  // parameters written above.
  jobActive.store(1, std::memory_order_release);
  return REQUEST_OK;
}

int CBLAchan::WaitForJob(bool needsLink) {
  // Polls each real millisecond. When the link drops, the caller gets REQUEST_LINK_LOST while the
  // job stays requested for the worker.
  while (jobActive.load(std::memory_order_acquire)) {
    if (needsLink && !connected.load(std::memory_order_acquire)) return REQUEST_LINK_LOST;
    SleepRealMs(1);
  }
  return REQUEST_OK;
}

int CBLAchan::RequestReadHead() {
  return AcceptRequest(JOB_RDHEAD, [] {});
}

int CBLAchan::RequestUpload(const std::string& fileName, const char* note,
                            std::optional<std::string> noteText) {
  return AcceptRequest(JOB_UPLOAD, [&] {
    jobFileName = fileName;
    jobNote = note ? std::optional<std::string>(note) : std::nullopt;
    jobNoteText = std::move(noteText);
  });
}

int CBLAchan::RequestDownload(const std::string& fileName) {
  return AcceptRequest(JOB_DNLOAD, [&] { jobFileName = fileName; });
}

int CBLAchan::RequestLoad(int address, uint8_t* value) {
  int rc = AcceptRequest(JOB_LD, [&] { jobParams.jobAddress = address; });
  if (rc == REQUEST_OK) rc = WaitForJob(true);
  if (rc != REQUEST_OK) return rc;
  if (jobResult != 0) return REQUEST_JOB_FAILED;
  // The value is written back only after a successful load.
  if (value) *value = static_cast<uint8_t>(jobParams.jobValue);
  return REQUEST_OK;
}

int CBLAchan::RequestStore(int address, uint8_t value) {
  int rc = AcceptRequest(JOB_ST, [&] {
    jobParams.jobAddress = address;
    jobParams.jobValue = value;
  });
  if (rc == REQUEST_OK) rc = WaitForJob(true);
  if (rc != REQUEST_OK) return rc;
  return jobResult != 0 ? REQUEST_JOB_FAILED : REQUEST_OK;
}

int CBLAchan::RequestSpeed(int speedCode) {
  int rc = AcceptRequest(JOB_SPEED, [&] { jobParams.jobValue = speedCode; });
  // A negative code runs without a link, so the link being down is no reason to give up.
  if (rc == REQUEST_OK) rc = WaitForJob(speedCode >= 0);
  if (rc != REQUEST_OK) return rc;
  return jobResult != 0 ? REQUEST_JOB_FAILED : REQUEST_OK;
}

int CBLAchan::RequestEepromRead(int start, int length, const std::string& fileName) {
  return AcceptRequest(JOB_EERD, [&] {
    jobParams.blockStart = start;
    jobParams.blockLength = length;
    jobFileName = fileName;
  });
}

int CBLAchan::RequestEepromWrite(int start, int length, const std::string& fileName) {
  return AcceptRequest(JOB_EEWR, [&] {
    jobParams.blockStart = start;
    jobParams.blockLength = length;
    jobFileName = fileName;
  });
}

int CBLAchan::RequestWriteDirect(int address, const uint8_t* data, int length) {
  // Length is kept to 0..255, and is 0 without data: 300 becomes 255, and -4 becomes 0.
  length = data ? std::clamp(length, 0, 255) : 0;
  int rc = AcceptRequest(JOB_WRDIRECT, [&] {
    jobParams.blockStart = address;
    jobParams.blockLength = length;
    // An owned copy: the caller's buffer need not outlive the request.
    if (length > 0) std::copy(data, data + length, directBuffer.begin());
    // directData points at the member buffer, not at the caller's.
    jobParams.directData = directBuffer.data();
  });
  if (rc == REQUEST_OK) rc = WaitForJob(true);
  if (rc != REQUEST_OK) return rc;
  return jobResult != 0 ? REQUEST_JOB_FAILED : REQUEST_OK;
}

int CBLAchan::RequestTest(int mode, int* result) {
  int rc = AcceptRequest(JOB_TEST, [&] { jobParams.jobValue = mode; });
  if (rc == REQUEST_OK) rc = WaitForJob(true);
  if (rc != REQUEST_OK) return rc;
  // A test reports its outcome through jobResult, which is passed out as it is.
  if (result) *result = jobResult;
  return REQUEST_OK;
}

// Returns 1 without a job, 2 without a link, and otherwise 0 with per-mille values.
int CBLAchan::GetProgress(int* overall, int* phase) const {
  *overall = 0;
  *phase = 0;
  if (!jobActive.load(std::memory_order_acquire)) return 1;
  if (!connected.load(std::memory_order_acquire)) return 2;
  const auto& p = jobParams;
  int phases = p.phaseCount.load(std::memory_order_acquire);
  if (phases == 0 || p.progressTotal <= 0) return 0;
  // The phase is jobStep / 2, kept to the last weight slot. Step 3 gives phase 1; with starts 0,
  // 2, 5, weights 2, 3, 5 and total 10, done 1 gives overall 300 and phase 333.
  int k = jobStep.load() / 2;
  if (k >= static_cast<int>(p.phaseWeight.size())) k = static_cast<int>(p.phaseWeight.size()) - 1;
  int base = k > 0 ? p.phaseStart[k] : 0;
  int done = p.stepDone.load();
  *overall = static_cast<int>((int64_t{base} + done) * 1000 / p.progressTotal);
  *phase = p.phaseWeight[k] > 0 ? static_cast<int>(int64_t{done} * 1000 / p.phaseWeight[k]) : 0;
  return 0;
}

}  // namespace sparvane
