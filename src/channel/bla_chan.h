// CBLAchan: the one channel to one unit's bootloader over one serial port.
//
// Two threads use it. The window (or the command-line tool) opens the port,
// starts and stops the worker, submits jobs and polls the state. The worker
// thread owns all serial traffic while it runs: it finds the unit, keeps the
// link alive and runs the jobs. Requests and results cross between the threads
// through the job block: a request writes the parameters and sets `jobActive`
// last (release); the worker writes the results and clears `jobActive` last.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "channel/device_head.h"
#include "channel/job_outcome.h"
#include "channel/link_timing.h"
#include "channel/status_text.h"
#include "files/hex_file.h"
#include "wire/frame_format.h"
#include "wire/serial_port.h"

namespace sparvane {

enum JobCode {
  JOB_NONE = 0,
  JOB_RDHEAD = 1,
  JOB_UPLOAD = 2,
  JOB_DNLOAD = 3,
  JOB_LD = 4,
  JOB_ST = 5,
  JOB_SPEED = 6,
  JOB_EERD = 7,
  JOB_EEWR = 8,
  JOB_WRDIRECT = 9,
  JOB_TEST = 10,
  JOB_COUNT = 11,
};

// Results of the request operations.
enum RequestResult {
  REQUEST_OK = 0,
  REQUEST_BUSY = 1,
  REQUEST_NO_WORKER = 2,
  REQUEST_JOB_FAILED = 3,
  REQUEST_LINK_LOST = 4,
};

// Frame exchange results.
enum FrameResult {
  FRAME_OK = 0,
  FRAME_NO_ANSWER = 1,
  FRAME_NACK = 2,
  FRAME_CRC_ERROR = 16,
  FRAME_DATA_INDEX = 17,
  FRAME_ACK_INDEX = 18,
  FRAME_NACK_INDEX = 19,
  FRAME_ACK_FOR_DATA = 0x100,
};

// Outcomes of a job step besides 0 (done), 1 (communication failure, counted)
// and 2 (hard failure).
constexpr int kStepHandled = -100;  // the step ended the job or moved jobStep itself
constexpr int kStepAgain = -101;    // run the step again on the next pass, not counted

class CBLAchan;

// One working (odd) step of a step job: step 1 is entry 0, step 3 entry 1, ...
// Each job names its steps with an enum whose values are the entries' indexes;
// `step` repeats the name so that StepsInOrder catches a table out of order.
struct JobStep {
  int step;
  const char* statusText;  // shown while the step runs; nullptr keeps the last
  int (*run)(CBLAchan&);
  int failResult;           // jobResult when the step fails
  FailureKind failKind;     // failureKind when the step fails
  const char* failMessage;  // errorText when the step fails
};

template <size_t N>
constexpr bool StepsInOrder(const JobStep (&steps)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (steps[i].step != static_cast<int>(i)) return false;
  }
  return true;
}

// jobStep while the named step runs (the even number before it hands over to it).
constexpr int RunningStep(int step) {
  return 2 * step + 1;
}
// The named step that runs, or comes next, at jobStep `jobStep`.
constexpr int StepOf(int jobStep) {
  return jobStep / 2;
}

// How the worker runs a job code. Either `once` (short jobs, run in one go once
// the link is up) or `steps` (the step machine). `offline`, when given, may run
// the job without a link: it returns the result, or nothing when it needs one.
struct JobDef {
  const char* tag = nullptr;  // written to the traffic log when the job code changes
  int (*once)(CBLAchan&) = nullptr;
  std::span<const JobStep> steps = {};
  std::optional<int> (*offline)(CBLAchan&) = nullptr;
};
using JobTable = std::array<JobDef, JOB_COUNT>;

class CBLAchan {
 public:
  // The jobs come from above: the system's own are jobs/job_table.h's DefaultJobTable().
  explicit CBLAchan(const JobTable& jobs);
  ~CBLAchan();
  CBLAchan(const CBLAchan&) = delete;
  CBLAchan& operator=(const CBLAchan&) = delete;

  // ---- Port (window thread; the worker only reopens it to change the rate).
  // Opens COM<n> of the port registry. 0, or 1 with errorText.
  int OpenPort(int number, int baud);
  // Opens a device path (or whatever name the attached port understands).
  int OpenPortDevice(const PortName& device, int baud);
  // Uses this port implementation from now on (a simulated unit, a test peer).
  void AttachPort(std::unique_ptr<SerialPort> port);
  // 0, or the result of StopWorker when the worker would not end.
  int ClosePort();
  bool PortOpen() const { return port_ && port_->IsOpen(); }
  SerialPort* Port() { return port_.get(); }

  // ---- Worker.
  int StartWorker();
  int StopWorker();
  void ResetLink();
  bool WorkerRunning() const { return worker_.joinable(); }
  // The worker is inside a job's pass. With jobActive clear as well, the worker
  // leaves the head alone until the next request.
  bool JobRunning() const { return jobRunning_.load(std::memory_order_acquire) != 0; }
  // Withdraws the requested job when the worker has not taken it up (no pass
  // of it has run on a link): true, and the job is gone without a result.
  // False when there is none or it has begun; it then runs to its own end.
  bool WithdrawUntakenJob();

  // ---- Requests (window thread). Return RequestResult.
  int RequestReadHead();
  // `note`: the version text the stamp may come from (none: the file's name).
  // `noteText`: the note written back, as the window's note field holds it;
  // none keeps the unit's own note as the job's head read finds it.
  int RequestUpload(const std::string& fileName, const char* note,
                    std::optional<std::string> noteText = std::nullopt);
  int RequestDownload(const std::string& fileName);
  int RequestLoad(int address, uint8_t* value);
  int RequestStore(int address, uint8_t value);
  int RequestSpeed(int speedCode);
  int RequestEepromRead(int start, int length, const std::string& fileName);
  int RequestEepromWrite(int start, int length, const std::string& fileName);
  int RequestWriteDirect(int address, const uint8_t* data, int length);
  int RequestTest(int mode, int* result);
  // 1 no job, 2 not connected, 0 with both values in per mille.
  int GetProgress(int* overall, int* phase) const;

  // ---- Serial link on the worker thread.
  void SetReadTimeout(int ms);
  int ReadByte(uint8_t& b);
  void WriteByte(uint8_t b);
  void Sleep(int ms);
  void PurgeRx();

  // ---- Frames.
  int SendFrame(uint8_t command, int length, const uint8_t* payload);
  int ReadAck();
  int CheckAckByte(uint8_t b);
  int ReadDataReply();
  // True, with traceText, when the last data reply holds fewer than `count`
  // bytes: what the buffer holds beyond it is an older reply's.
  bool ReplyShort(int count, int address);
  // What a failed exchange left on the line (the rest of a reply whose length
  // byte was damaged, an answer that came late) would pass for the next frame's
  // answer: SendFrame drops it first.
  void DropStaleInput();

  // ---- Commands.
  int SendCmd(uint8_t command);
  int SendCmd8(uint8_t command, uint32_t value);
  int SendCmd16(uint8_t command, uint32_t value);
  int SendCmd24(uint8_t command, uint32_t value);
  int SendCmd32(uint8_t command, uint32_t value);
  // The value's low `bytes` bytes, least significant first.
  int SendCmdN(uint8_t command, uint32_t value, int bytes);
  // The retry rule of the compound operations: `attempt` (0 for the first) sends
  // one attempt's frames and returns the frame result of the last, or kGiveUp.
  // Up to three attempts, 30 ms apart; 0 or 1. An answer out of sequence is not
  // taken as success but tried again: the index is adopted by then, and every
  // attempt sets the unit's address afresh, so the repeat does no harm, and one
  // lost answer no longer fails the whole job step.
  static constexpr int kGiveUp = -1;
  int Retried(const std::function<int(int attempt)>& attempt);
  int SetAddress(int address, uint8_t pageBits = 0);
  int ReadPageData(int address, int count);
  int ReadPageCrc(int address);
  int WritePage(int address, int heldAddress, const uint8_t* data, int length);
  int PatchPage(int address, const uint8_t* data, int length);
  int LoadByteAt(int address, uint8_t& value);
  int StoreByteAt(int address, uint8_t value);
  int MeasurePageSize();

  // ---- Connection.
  void TryConnect();
  int ProbeLink(bool lenient);
  void TestLink();
  int ChangeSpeed(int code);

  // ---- Job step helpers for the job bodies.
  // Ends the running job: jobResult, failureKind, errorText and resultDetail
  // (nullptr: traceText); result 0 ends it well and leaves the texts.
  void EndJob(int result, FailureKind kind, const std::string& message,
              const char* detail = nullptr);
  // Goes on with the named step of the running job (after the step that calls it).
  void GoToStep(int step) { jobStep.store(2 * step); }
  // Sets the progress plan from the phase weights; total = the sum of the first
  // `totalPhases` weights.
  void SetPlan(std::initializer_list<int> weights, int totalPhases);
  std::minstd_rand& WorkerRandom() { return workerRandom_; }
  bool StopRequested() const { return stopRequest.load(std::memory_order_acquire) != 0; }

  // ---- Frame state.
  std::array<uint8_t, frame::kMaxFrame> txFrame{};
  std::array<uint8_t, 3 + 256 + 2> rxBuffer{};
  uint8_t* const rxData = rxBuffer.data() + 3;
  int rxHead = 0;
  int rxIndex = 0;
  int rxLength = 0;
  std::string traceText;
  int expectedIndex = 0;
  int ackProbe = 0;  // two-byte acknowledge probe: 1 armed, 2 two bytes came, 0 one byte
  // Announcement bytes (0xEF) read where an answer was due: the unit restarted.
  int announcements = 0;

  // ---- Port state.
  int readTimeoutMs = -1;
  int savedTimeouts = -1;
  int portNumber = 0;
  PortName portDevice;

  // ---- Device head (see device_head.h).
  DeviceHead head;
  // A whole copy of the head for the window's thread, taken between jobs (a
  // running job writes the head unguarded): it cannot meet the worker's reset
  // of the derived states when the link is lost.
  DeviceHead CopyHead() const;
  // Reference bootloader images; empty: TESTBL beside the executable.
  std::string referenceDir;
  THexFile hexImage;

  // ---- Link and worker.
  std::atomic<int> connected{0};
  int idleTicks = 0;
  std::atomic<int> stopRequest{0};
  int randomBase = 0;

  // ---- Job interface.
  std::atomic<int> jobActive{0};
  std::atomic<int> jobCode{0};
  std::atomic<int> jobStep{0};
  StatusText statusText;
  struct JobParams {
    int stepErrors = 0;
    int verifyRounds = 0;
    int jobAddress = 0;
    int jobValue = 0;
    const uint8_t* directData = nullptr;
    std::array<uint8_t, 32768> eeBuffer{};
    int blockStart = 0;
    int blockLength = 0;
    std::atomic<int> stepDone{0};
    int progressTotal = -1;
    std::atomic<int> phaseCount{0};  // published last: the plan is readable once it is non-zero
    std::array<int, 9> phaseWeight{};
    std::array<int, 11> phaseStart{};
  } jobParams;
  int jobResult = -1;
  // Written with jobResult; published by workerPhase (kDone, kFailed) and jobActive.
  FailureKind failureKind = FailureKind::kNone;
  std::atomic<WorkerPhase> workerPhase{WorkerPhase::kLookingForUnit};
  std::string resultDetail;
  std::string errorText;
  // Something the operator must hear about the job's result, success or not; empty: nothing.
  std::string resultWarning;
  std::string jobFileName;  // empty: none
  std::optional<std::string> jobNote;
  std::optional<std::string> jobNoteText;   // none: keep the unit's note
  std::array<uint8_t, 256> directBuffer{};  // owned copy of the data of job 9
  char eeStatusText[64] = {};

 private:
  int AcceptRequest(int code, const auto& writeParams);
  int WaitForJob(bool needsLink);
  // jobResult and failureKind, and the phase that publishes them; under resultMutex_.
  void SetOutcome(int result, FailureKind kind);
  void FinishJob();
  // The results of a job that a stop ended.
  void MarkInterrupted();
  void WorkerLoop();
  void RunJobPass();
  void RunStepJob(const JobDef& def);
  Clock& LinkClock() { return port_ ? port_->LinkClock() : RealClock(); }

  bool staleInput_ = false;  // the last exchange failed: its answer may still come in

  const JobTable& jobs_;
  std::unique_ptr<SerialPort> port_;
  std::thread worker_;
  std::mutex workerEndMutex_;
  std::condition_variable workerEnded_;
  bool workerDone_ = false;
  // Set by the worker while it is inside a job's pass, so that a request cannot
  // rewrite the job block under it.
  std::atomic<int> jobRunning_{0};
  // The worker's take-up of a job and its withdrawal exclude each other.
  std::mutex takeUpMutex_;
  bool jobTakenUp_ = false;  // a pass of the requested job has begun
  // Separates the worker's end-of-job writes from StopWorker's "interrupted".
  std::mutex resultMutex_;
  // Guards the head between the link-loss reset and CopyHead.
  mutable std::mutex headMutex_;
  std::minstd_rand workerRandom_;
};

// A read time-out for the life of the object; the link's time-out afterwards.
class ScopedReadTimeout {
 public:
  ScopedReadTimeout(CBLAchan& ch, int ms) : ch_(ch) { ch_.SetReadTimeout(ms); }
  ~ScopedReadTimeout() { ch_.SetReadTimeout(timing::kLinkTimeoutMs); }
  ScopedReadTimeout(const ScopedReadTimeout&) = delete;
  ScopedReadTimeout& operator=(const ScopedReadTimeout&) = delete;

 private:
  CBLAchan& ch_;
};

// The port for a device path: PosixSerialPort.
std::unique_ptr<SerialPort> MakeDevicePort();

}  // namespace sparvane
