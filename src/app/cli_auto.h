// sparvane-cli auto: the series cycle of a production bench. For each unit that
// comes on the line: read its head, find its newest firmware in the firmware
// directories, upload it when the automatic rule says so, report one result
// and append it to the series log; then wait for the next unit, until Ctrl-C.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli_report.h"
#include "app/cli_session.h"
#include "window/auto_detect.h"

namespace sparvane::cli {

struct AutoOptions {
  std::string root;     // the firmware root; empty: FirmwareRoot of the settings
  std::string logPath;  // the series log; empty: SeriesLogPath()
  bool upload = true;   // false: detect and report only (AutoUpload off)
  bool yes = false;     // answers Yes to the upload checks' questions
  std::optional<std::string> recordsServer;  // --records; none: the RecordsServer setting
};

// $XDG_DATA_HOME/sparvane/series.csv (~/.local/share/sparvane/series.csv).
std::string SeriesLogPath();

// One unit's line of the series log.
struct SeriesRecord {
  std::string time;  // local "dd.mm.yyyy-hh:mm:ss"
  std::string port;
  std::string serial;  // SerialText of the unit as it is after the cycle
  int hardwareKey = -1;
  std::string hardware;
  std::string customer;
  std::string unitVersion;  // the unit's firmware stamp before the cycle
  std::string file;         // the detected file, or automatic mode's text in its place
  std::string fileVersion;
  std::string action;  // uploaded, up-to-date, no-upload, no-file, not-in-table, ...
  std::string message;
};

// The series log: a CSV file with a header line, one line appended per unit in
// one write, so that several ports can share it.
class SeriesLog {
 public:
  explicit SeriesLog(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  // Creates the folder and the file with its header when missing. 0, or 1 with `error`.
  int Open(std::string& error);
  int Append(const SeriesRecord& record, std::string& error);

 private:
  std::string path_;
};

// What the series cycle needs of one port's connection.
class SeriesPort {
 public:
  virtual ~SeriesPort() = default;
  virtual CBLAchan& Channel() = 0;
  virtual const std::string& Name() const = 0;
  // Waits until the link is up (`up`) or down: kExitOk, or the code that ends
  // the series (a stop, a vanished port).
  virtual int WaitLink(bool up) = 0;
  // As Session::RunJob.
  virtual int RunJob(const std::function<int()>& request) = 0;
  // True for Yes.
  virtual bool Ask(const UploadCheck& check) = 0;
};

// The cycle on one port until a stop. The exit code of the series: kExitOk
// when it was stopped between units.
int RunSeries(Reporter& out, SeriesPort& port, AutoDetector& detector, SeriesLog& log,
              const AutoOptions& options);

// The whole command on the port of `session`.
int RunAuto(Reporter& out, const SessionOptions& session, const AutoOptions& options);

}  // namespace sparvane::cli
