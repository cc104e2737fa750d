// One connection of sparvane-cli to a unit: the port (a device, a COM number of
// the registry, or an in-process simulated unit), the channel's worker, the wait
// for the unit, a job from request to result with its progress, and a clean stop
// on Ctrl-C or when the port vanishes. Runs on one thread of the tool: the main
// thread, or a unit's own when several units are served at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cli_report.h"
#include "channel/bla_chan.h"
#include "jobs/job_table.h"
#include "sim/unit.h"
#include "window/upload_checks.h"

namespace sparvane::cli {

// SIGINT and SIGTERM set a flag that the waits below look at.
void InstallStopSignals();
bool StopSignalled();
// "Ctrl-C" or "SIGTERM", for the signal that came.
std::string StopSignalName();

struct SessionOptions {
  std::string port;  // "COM3", a device path, "sim:PROFILE"; empty: ComPort of the settings
  int waitSeconds = 60;
  // One of several units served at once: a question on the terminal would not
  // say which unit it is about, so none is asked there.
  bool oneOfSeveral = false;
  std::optional<std::string> recordsServer;  // --records; none: the RecordsServer setting
};

class Session {
 public:
  Session(Reporter& out, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the port and starts the worker. An exit code; kExitOk to go on.
  int Open();
  // Submits a job that returns at once (`request` gives the RequestResult) and
  // waits for its end: for the unit first, at most the wait, then for the job,
  // showing its progress. The exit code of the outcome; on failure the job's
  // texts have been reported.
  int RunJob(const std::function<int()>& request);
  // Asks a question of the upload checks: on a terminal, or answered by
  // `yes`; without either it counts as declined. True for Yes.
  bool Ask(const UploadCheck& check, bool yes);
  // After Ask gave No: how the question was answered, for the outcome's detail.
  std::string DeclineDetail() const;
  // After a signal: stops the worker and gives kExitStopped; otherwise kExitOk.
  int CheckStop();

  CBLAchan& Channel() { return channel_; }
  // The port as opened: a COM number of the settings is named "COM<n>".
  const std::string& PortName() const { return portName_; }

 private:
  int Stopped();
  int Vanished();
  bool PortVanished();

  Reporter& out_;
  SessionOptions options_;
  std::string portName_;
  std::string portLabel_;            // the port as the prompt names it
  const char* answeredBy_ = "";      // how the last question was answered
  std::unique_ptr<sim::Unit> unit_;  // outlives the channel that talks to it
  CBLAchan channel_{DefaultJobTable()};
};

}  // namespace sparvane::cli
