/*
 * Connects the command-line tool to one unit and drives jobs through the channel's worker. Open
 * picks the port: a "sim:" prefix builds an in-process simulated unit, any other non-empty name
 * goes through the port registry, and an empty one takes the ComPort of the settings; it then
 * starts the worker and powers on a simulated unit. RunJob submits a request and polls the channel
 * every 10 ms, reporting passed phases and progress, until the job ends, a stop signal comes, the
 * port vanishes or no unit answers in time. The stop flag is shared by every Session in the
 * process, and DeclineDetail reads what the latest Ask recorded.
 */
#include "app/cli_session.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

#include "app/cli_exit_codes.h"
#include "channel/port_registry.h"
#include "files/settings.h"
#include "jobs/read_head.h"
#include "sim/profile.h"
#include "sim/simulated_port.h"
#include "window/status_texts.h"

namespace sparvane::cli {

namespace {

// Used by every open below, simulated ports included.
constexpr int kBaud = 57600;
// Poll period of RunJob: roughly the longest a stop signal, a vanished port or the job's end goes
// unseen.
constexpr auto kPollEvery = std::chrono::milliseconds(10);

// Atomic, not just volatile: with several units every unit's thread looks at it.
std::atomic<int> stopSignal{0};
// An atomic that needed a lock could deadlock if the signal came while a thread held that lock;
// this turns that case into a build failure.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Only the number is stored and a later signal overwrites an earlier one, so StopSignalName names
// the last. errno is restored so that code interrupted right after a failing call still sees its
// own errno.
extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  stopSignal.store(signal);
  errno = saved;
}

// Joins the profile names with ", ", adding the separator only once the list is non-empty: names
// "a" and "b" give "a, b", and no profiles give "".
std::string ProfileList() {
  std::string list;
  for (const sim::Profile& p : sim::Profiles()) list += (list.empty() ? "" : ", ") + p.name;
  return list;
}

}  // namespace

// Must run before any Session waits: without it SIGINT and SIGTERM take their default action and
// end the process without Stopped or the Session destructor.
void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting on the terminal must come back at once.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that goes away (... | head) must not end the tool before the unit
  // has had its closing commands: writes to a closed output just fail.
  signal(SIGPIPE, SIG_IGN);
}

bool StopSignalled() {
  return stopSignal != 0;
}

// Any signal other than SIGTERM, SIGINT included, is named "Ctrl-C"; meaningful only once
// StopSignalled is true.
std::string StopSignalName() {
  return stopSignal == SIGTERM ? "SIGTERM" : "Ctrl-C";
}

Session::Session(Reporter& out, SessionOptions options) : out_(out), options_(std::move(options)) {}

// Runs after a failed Open too. The worker is stopped before the port is closed. unit_ is declared
// before channel_, so it is destroyed after the channel that refers to it.
Session::~Session() {
  channel_.StopWorker();
  channel_.ClosePort();
}

// Exit codes: kExitUsage for an unknown profile, kExitPort when the port cannot be parsed or
// opened, kExitInternal when the worker cannot start.
int Session::Open() {
  const std::string& port = options_.port;
  // A prefix test: "sim:bench" gives the profile name "bench".
  if (port.rfind("sim:", 0) == 0) {
    const std::string name = port.substr(4);
    const sim::Profile* profile = sim::FindProfile(name);
    if (!profile) {
      out_.SetOutcome("No simulated unit \"" + name + "\"", "the profiles are: " + ProfileList());
      return kExitUsage;
    }
    // The unit is created first because the simulated port is given a reference to it.
    unit_ = std::make_unique<sim::Unit>(*profile);
    channel_.AttachPort(std::make_unique<sim::SimulatedPort>(*unit_, RealClock()));
    portName_ = port;
    portLabel_ = port;
    if (channel_.OpenPortDevice(port, kBaud) != 0) {
      out_.SetOutcome(channel_.errorText);
      return kExitPort;
    }
  } else if (!port.empty()) {
    PortRegistry registry;
    if (registry.ParsePort(port, portName_) != 0) {
      out_.SetOutcome("Port " + port + " cannot be opened", registry.ErrorText());
      return kExitPort;
    }
    // "COM3" resolving to "/dev/ttyUSB0" is labelled "COM3 (/dev/ttyUSB0)"; a name that resolves
    // to itself is shown alone.
    portLabel_ = port == portName_ ? port : port + " (" + portName_ + ")";
    if (channel_.OpenPortDevice(portName_, kBaud) != 0) {
      out_.SetOutcome(channel_.errorText);
      return kExitPort;
    }
  } else {
    SettingsRecord settings;
    LoadSettings(settings, {}, 0);
    // A ComPort of 3 is named "COM3".
    portName_ = "COM" + std::to_string(settings.comPort);
    if (channel_.OpenPort(settings.comPort, kBaud) != 0) {
      out_.SetOutcome(channel_.errorText,
                      "the port is the ComPort of " + SettingsPath(0) + "; --port chooses another");
      return kExitPort;
    }
    // Set only after OpenPort succeeded, since it names channel_.portDevice.
    portLabel_ = portName_ + " (" + channel_.portDevice + "), the ComPort of " + SettingsPath(0);
  }
  if (const SerialPort* opened = channel_.Port(); opened && !opened->NoteText().empty())
    out_.Note(opened->NoteText());
  // On failure the port is closed here, before the error is reported.
  if (channel_.StartWorker() != 0) {
    channel_.ClosePort();
    out_.SetOutcome(text::kInternalError, "the worker thread could not be started");
    return kExitInternal;
  }
  // A simulated unit is switched on once the worker listens for its announcement.
  if (unit_) unit_->PowerOn();
  return kExitOk;
}

// False while no port is attached.
bool Session::PortVanished() {
  SerialPort* port = channel_.Port();
  return port && port->Vanished();
}

int Session::Stopped() {
  out_.EndProgress();
  // Read before StopWorker, so it tells whether a job was running when the signal came; only then
  // is the job's detail added.
  const bool active = channel_.jobActive.load(std::memory_order_acquire) != 0;
  // A failed stop is reported as an internal error instead of the stop.
  if (channel_.StopWorker() != 0) {
    out_.SetOutcome(channel_.errorText);
    return kExitInternal;
  }
  out_.SetOutcome("Stopped by " + StopSignalName(), active ? channel_.resultDetail : "");
  return kExitStopped;
}

int Session::CheckStop() {
  return StopSignalled() ? Stopped() : kExitOk;
}

// Returns kExitCommunication whatever StopWorker gives.
int Session::Vanished() {
  out_.EndProgress();
  channel_.StopWorker();
  out_.SetOutcome("Port " + portName_ + " vanished",
                  "the device was unplugged or its other side closed; the job was stopped");
  return kExitCommunication;
}

int Session::RunJob(const std::function<int()>& request) {
  // Cursor for statusText.Since; the call below moves it past every phase already recorded.
  uint64_t phasesSeen = 0;
  channel_.statusText.Since(phasesSeen);  // the phases of earlier jobs are told
  // Anything but REQUEST_OK means no job started, so the loop is never entered.
  if (request() != REQUEST_OK) {
    out_.SetOutcome(text::kInternalError, "the channel did not take the job");
    return kExitInternal;
  }
  // Every phase that ended since the last look gets its line or event, however
  // short it was. The phases are taken before the current one is read: a last
  // one equal to it is still running and reported with its progress.
  const auto passedPhases = [&](std::vector<std::string> phases, const char* current) {
    // Phases {"Erase", "Write"} while "Write" runs report only "Erase" now; empty names are
    // skipped.
    if (current && !phases.empty() && phases.back() == current) phases.pop_back();
    for (const std::string& phase : phases) {
      if (!phase.empty()) out_.PassedPhase(phase);
    }
  };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // Applies only until the first link: once linked stays true, a later drop of connected no longer
  // times out.
  const auto wait = std::chrono::seconds(options_.waitSeconds);
  bool linked = false;
  bool prompted = false;
  while (channel_.jobActive.load(std::memory_order_acquire)) {
    // Stop is checked before a vanished port, so Ctrl-C wins when both happen in one pass.
    if (StopSignalled()) return Stopped();
    if (PortVanished()) return Vanished();
    if (channel_.connected.load(std::memory_order_acquire)) {
      linked = true;
    } else if (!linked) {
      if (!prompted) out_.Prompt(text::kPowerCycle, portLabel_);
      prompted = true;
      // Measured from submission: with --wait 60 and no link, kExitNoUnit after 60 s.
      if (Clock::now() - start >= wait) {
        channel_.StopWorker();
        out_.SetOutcome("No unit answered on " + portName_ + " within " +
                            std::to_string(options_.waitSeconds) + " s",
                        "power the unit off and on while the tool waits; --wait sets the time");
        return kExitNoUnit;
      }
    }
    std::vector<std::string> phases = channel_.statusText.Since(phasesSeen);
    const char* phase = channel_.statusText.load();
    passedPhases(std::move(phases), phase);
    int overall = 0;
    int phaseProgress = 0;
    // While the worker looks for the unit its status text names no phase of the job.
    if (linked && channel_.jobStep.load() >= RunningStep(kReadHeadStep) &&
        channel_.workerPhase.load(std::memory_order_acquire) != WorkerPhase::kLookingForUnit &&
        channel_.GetProgress(&overall, &phaseProgress) == 0) {
      out_.Progress(phase, overall, phaseProgress);
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  // With no current phase, the last phase is reported as passed too.
  passedPhases(channel_.statusText.Since(phasesSeen), nullptr);
  out_.EndProgress();
  const int code = ExitCodeOfJob(channel_.failureKind);
  // The worker may see the line go before this loop does: a vanished port is
  // the cause, not the step that failed on it.
  if (code == kExitCommunication && PortVanished()) return Vanished();
  // The outcome is set only on failure; the job result is handed on in every case.
  if (code != kExitOk) out_.SetOutcome(channel_.errorText, channel_.resultDetail);
  out_.SetJobResult(channel_.jobResult);
  return code;
}

// Precedence: --yes, then several units (declined), then a terminal, else declined. On the
// terminal only a line starting with 'y' or 'Y' is Yes: "yes" and "Y" count, an empty line, end of
// input or "n" do not.
bool Session::Ask(const UploadCheck& check, bool yes) {
  bool answer = false;
  // A reference, so each branch records how it answered for DeclineDetail.
  const char*& by = answeredBy_;
  if (yes) {
    answer = true;
    by = "--yes";
    if (!out_.Json())
      out_.Note(std::string(kCheckCaption) + ": " + check.text + "\n-> Yes (--yes)");
  } else if (options_.oneOfSeveral) {
    by = "several units";
  } else if (isatty(STDIN_FILENO)) {
    by = "terminal";
    out_.EndProgress();
    std::fprintf(stderr, "%s: %s [y/N] ", kCheckCaption, check.text.c_str());
    std::fflush(stderr);
    std::string line;
    // Without SA_RESTART a stop signal makes getline return; the answer then stays No.
    if (std::getline(std::cin, line) && !StopSignalled())
      answer = !line.empty() && (line[0] == 'y' || line[0] == 'Y');
    // Ends the unanswered question's line so later output starts on a new one.
    if (StopSignalled()) std::fprintf(stderr, "\n");
  } else {
    by = "no terminal";
  }
  // Sent for every path, declines included, so JSON output records each question.
  out_.Event("question", JsonObject()
                             .Add("cause", CauseName(check.cause))
                             .Add("caption", kCheckCaption)
                             .Add("text", check.text)
                             .Add("answer", answer ? "yes" : "no")
                             .Add("answered_by", by));
  return answer;
}

std::string Session::DeclineDetail() const {
  const std::string by = answeredBy_;
  if (by == "terminal") return "answered No; nothing was written";
  if (by == "several units")
    return "not asked: several units at once, and no --yes; nothing was written";
  // Any other value, including the empty one before any Ask, gets the no-terminal text.
  return "not asked: no terminal, and no --yes; nothing was written";
}

}  // namespace sparvane::cli
