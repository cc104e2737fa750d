/*
 * Runs the `auto` series on one port. RunAuto settles the firmware root and the series log, opens
 * the session, wraps it in a SessionPort and hands everything to RunSeries. RunSeries loops: it
 * waits for the link to come up, and CycleOneUnit reads the head, asks the detector what to do
 * and, when an upload is wanted, runs it after the upload checks. Each cycle's SeriesRecord is
 * then reported and appended to the CSV log, and the loop waits for the link to drop. A
 * UnitCycle's endCode carries a stop or a vanished port out of the cycle and ends the series.
 */
#include "app/cli_auto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/cli_commands.h"
#include "app/cli_exit_codes.h"
#include "files/settings.h"
#include "files/startup_state.h"
#include "jobs/identify.h"
#include "jobs/version_stamp.h"
#include "records/keep_record.h"
#include "records/record_store.h"
#include "window/status_texts.h"
#include "window/upload_checks.h"

namespace sparvane::cli {

namespace {

// How often WaitLink looks at the link state, the stop signal and the port, so either is noticed
// within about this long.
constexpr auto kPollEvery = std::chrono::milliseconds(10);
constexpr const char* kCommand = "auto";
// The header written into an empty log; its eleven columns must stay in the order of the fields
// array in SeriesLog::Append.
constexpr const char* kColumns =
    "time,port,serial,hardware_key,hardware,customer,unit_version,file,file_version,action,"
    "message\n";

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles each quote inside:
// ab"c becomes "ab""c" and plain text passes unchanged.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A negative key, as in a record whose head was never read (hardwareKey stays -1), gives an empty
// field; key 26 gives "0x001A".
std::string HexKey(int key) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(key));
  return key < 0 ? std::string() : std::string(text);
}

// Every byte of `text` written; 0 or errno.
int WriteAll(int fd, const std::string& text) {
  // write may take fewer bytes than asked, so the loop resumes at `done`; EINTR is retried and any
  // other error returns errno with the line possibly half written.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The port of a Session, polled as the other commands poll it.
class SessionPort : public SeriesPort {
 public:
  SessionPort(Reporter& out, Session& session, std::string name, bool yes)
      : out_(out), session_(session), name_(std::move(name)), yes_(yes) {}

  CBLAchan& Channel() override { return session_.Channel(); }
  const std::string& Name() const override { return name_; }

  // Each round checks the stop signal first, then whether the port vanished; a vanished port stops
  // the worker before the series gets kExitCommunication.
  int WaitLink(bool up) override {
    CBLAchan& ch = session_.Channel();
    while ((ch.connected.load(std::memory_order_acquire) != 0) != up) {
      if (StopSignalled()) return kExitStopped;
      SerialPort* port = ch.Port();
      if (port && port->Vanished()) {
        ch.StopWorker();
        out_.SetOutcome("Port " + name_ + " vanished",
                        "the device was unplugged or its other side closed");
        return kExitCommunication;
      }
      std::this_thread::sleep_for(kPollEvery);
    }
    return kExitOk;
  }
  int RunJob(const std::function<int()>& request) override { return session_.RunJob(request); }
  // With `yes` set, the session answers the check's question with Yes.
  bool Ask(const UploadCheck& check) override { return session_.Ask(check, yes_); }

 private:
  Reporter& out_;
  Session& session_;
  std::string name_;
  bool yes_;
};

// Serial text of the unit as its head shows it.
std::string SerialOf(const DeviceHead& head) {
  // The serial bytes sit in head.info from INFO_SERIAL_NUMBER on, as many as a SerialNumber holds.
  SerialNumber serial;
  std::copy_n(&head.info[INFO_SERIAL_NUMBER], serial.size(), serial.begin());
  return SerialText(serial);
}

std::string StampOf(const DeviceHead& head) {
  VersionStamp stamp;
  std::copy_n(&head.info[INFO_HEX_STAMP], stamp.size(), stamp.begin());
  return StampText(stamp);
}

// A channel without a port counts as not vanished.
bool Vanished(CBLAchan& ch) {
  SerialPort* port = ch.Port();
  return port && port->Vanished();
}

struct UnitCycle {
  SeriesRecord record;
  int endCode = kExitOk;  // not kExitOk: the series ends with it
};

// The upload of the detected file after the same checks as `upload`; the
// record's action and message say how it went, the result the programming
// record's outcome.
UploadOutcome TryUpload(Reporter& out, SeriesPort& port, const DeviceHead& head,
                        const std::string& file, UnitCycle& cycle) {
  // A stop from the checks is a refusal, or a No answer; a No given while a stop signal is pending
  // counts as the stop and ends the series with nothing written.
  SeriesRecord& r = cycle.record;
  if (const auto stop =
          StoppingCheck(out, head, file, [&](const UploadCheck& c) { return port.Ask(c); })) {
    r.message = stop->text;
    if (stop->kind == CheckKind::kRefusal) {
      r.action = "refused";
      return UploadOutcome::kRefused;
    }
    if (!StopSignalled()) {
      r.action = "declined";
      return UploadOutcome::kDeclined;
    }
    r.action = "stopped";
    out.SetOutcome("Stopped by " + StopSignalName(), "nothing was written");
    cycle.endCode = kExitStopped;
    return UploadOutcome::kStopped;
  }
  CBLAchan& ch = port.Channel();
  // A failed upload ends the series only when it was stopped or the port vanished; any other
  // failure is recorded and the next unit is awaited.
  const int code = port.RunJob([&] { return ch.RequestUpload(file, nullptr); });
  if (code != kExitOk) {
    r.action = code == kExitStopped ? "stopped" : "failed";
    r.message = ch.errorText;
    if (code == kExitStopped || Vanished(ch)) cycle.endCode = code;
    return OutcomeOfExit(code);
  }
  r.action = "uploaded";
  r.message = text::kHexUploaded;
  if (!ch.resultWarning.empty()) r.message += "; warning: " + ch.resultWarning;
  // The serial number and version as the unit holds them now.
  const int reread = port.RunJob([&] { return ch.RequestReadHead(); });
  // A failed re-read still returns kOk because the upload itself succeeded; the serial then stays
  // as read before the upload.
  if (reread == kExitOk) {
    r.serial = SerialOf(ch.head);
  } else {
    r.message += "; the head was not read again";
    if (reread == kExitStopped || Vanished(ch)) cycle.endCode = reread;
  }
  return UploadOutcome::kOk;
}

// Every upload attempt of the series leaves its programming record; one that
// cannot be kept is told, and the series goes on.
void UploadDetected(Reporter& out, SeriesPort& port, const DeviceHead& head,
                    const std::string& file, const AutoOptions& options, UnitCycle& cycle) {
  // Taken before the checks, so the programming record's span includes the time spent on
  // questions.
  const int64_t startMs = NowMs();
  const UploadOutcome kind = TryUpload(out, port, head, file, cycle);
  // After a successful upload the record describes the unit as the re-read head in the channel
  // shows it; otherwise it uses the head read at the start of the cycle.
  const DeviceHead* unit = kind == UploadOutcome::kOk ? &port.Channel().head : &head;
  const KeepOutcome kept =
      RecordUploadAttempt({unit, file, port.Name(), startMs, kind, cycle.record.message},
                          StationRecordsConfig(options.recordsServer, Startup().runMode));
  if (!kept.error.empty()) out.Note("The programming record: " + kept.error);
}

UnitCycle CycleOneUnit(Reporter& out, SeriesPort& port, AutoDetector& detector,
                       const AutoOptions& options) {
  UnitCycle cycle;
  SeriesRecord& r = cycle.record;
  // The wall time of the cycle's start, as local text.
  r.time = TimeText(static_cast<uint32_t>(std::time(nullptr)));
  r.port = port.Name();
  CBLAchan& ch = port.Channel();
  const int code = port.RunJob([&] { return ch.RequestReadHead(); });
  if (code != kExitOk) {
    r.action = code == kExitStopped ? "stopped" : "failed";
    r.message = ch.errorText;
    if (code == kExitStopped || Vanished(ch)) cycle.endCode = code;
    return cycle;
  }
  // A copy, because the upload and re-read jobs overwrite ch.head while the checks and the record
  // still need the head from before.
  const DeviceHead head = ch.head;
  r.serial = SerialOf(head);
  r.hardwareKey = head.hardwareKey;
  r.hardware = head.hardwareName;
  r.customer = std::string(1, CustomerChar(head.hardwareCustomer));
  r.unitVersion = StampOf(head);
  // Each detector warning goes out both as a readable note and as a JSON "warning" event.
  const AutoWarn warn = [&](const std::string& text) {
    out.Note(std::string(kCheckCaption) + ": " + text);
    out.Event("warning", JsonObject().Add("caption", kCheckCaption).Add("text", text));
  };
  const AutoDetection d = detector.Detect(head, options.upload, warn);
  r.file = d.editFile.value_or("");
  if (!d.detectedPath.empty()) r.fileVersion = StampText(d.stamp);
  // The order decides the action: a missing table entry wins over a foreign customer, an
  // unreachable share over a missing file, and only a found file that the rule wants uploaded
  // reaches UploadDetected.
  if (d.lookup == DirectoryLookup::kNotInTable) {
    r.action = "not-in-table";
  } else if (d.lookup == DirectoryLookup::kOtherCustomer) {
    r.action = "no-directory";
    r.message = "no firmware directory for customer " + r.customer;
  } else if (detector.ShareUnreachable()) {
    r.action = "share-unreachable";
  } else if (d.detectedPath.empty()) {
    r.action = "no-file";
  } else if (!d.uploadWanted) {
    // Up-to-date means the rule saw no need; no-upload means uploads are off and detection only
    // reported.
    r.action = options.upload ? "up-to-date" : "no-upload";
  } else {
    UploadDetected(out, port, head, d.detectedPath, options, cycle);
  }
  return cycle;
}

void Report(Reporter& out, const SeriesRecord& r) {
  // Empty serial or hardware show as "-" in the text line, while the "unit" event carries every
  // field as it is.
  std::string line = (r.serial.empty() ? "-" : r.serial) + "  " +
                     (r.hardware.empty() ? "-" : r.hardware) + "  " + r.action;
  if (!r.fileVersion.empty()) line += "  " + r.fileVersion;
  if (!r.file.empty()) line += "  " + r.file;
  if (!r.message.empty()) line += "  (" + r.message + ")";
  out.Line(line);
  out.Event("unit", JsonObject()
                        .Add("time", r.time)
                        .Add("port", r.port)
                        .Add("serial", r.serial)
                        .Add("hardware_key", r.hardwareKey)
                        .Add("hardware", r.hardware)
                        .Add("customer", r.customer)
                        .Add("unit_version", r.unitVersion)
                        .Add("file", r.file)
                        .Add("file_version", r.fileVersion)
                        .Add("action", r.action)
                        .Add("message", r.message));
}

// A stop between units is the normal end of a series, hence kExitOk with the counts in the
// outcome.
int Ended(Reporter& out, int units, int uploaded) {
  out.SetOutcome("Series ended by " + StopSignalName() + ": " + std::to_string(units) + " units, " +
                 std::to_string(uploaded) + " uploaded");
  return kExitOk;
}

}  // namespace

std::string SeriesLogPath() {
  return RecordsDir() + "/series.csv";
}

int SeriesLog::Open(std::string& error) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  // A folder that cannot be made is not reported here; open then fails and names the path.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path_ + ": " + std::strerror(errno);
    return 1;
  }
  struct stat st {};
  int rc = fstat(fd, &st);
  // The header goes only into an empty file, so reopening an existing log adds no second header.
  if (rc == 0 && st.st_size == 0) rc = WriteAll(fd, kColumns);
  close(fd);
  if (rc != 0) error = path_ + ": " + std::strerror(rc);
  return rc != 0 ? 1 : 0;
}

int SeriesLog::Append(const SeriesRecord& r, std::string& error) {
  const std::string fields[] = {r.time,        r.port,     r.serial,      HexKey(r.hardwareKey),
                                r.hardware,    r.customer, r.unitVersion, r.file,
                                r.fileVersion, r.action,   r.message};
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : ",") + CsvField(f);
  line += "\n";
  // No O_CREAT: Open must have made the file. The whole line goes out in one O_APPEND write, so
  // lines from several ports sharing the log do not interleave.
  const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int rc = fd < 0 ? errno : WriteAll(fd, line);
  // A close error is reported only when the write itself succeeded, so the first error wins.
  if (fd >= 0 && close(fd) != 0 && rc == 0) {
    error = path_ + ": " + std::strerror(errno);
    return 1;
  }
  if (rc != 0) error = path_ + ": " + std::strerror(rc);
  return rc != 0 ? 1 : 0;
}

int RunSeries(Reporter& out, SeriesPort& port, AutoDetector& detector, SeriesLog& log,
              const AutoOptions& options) {
  int units = 0;
  int uploaded = 0;
  // Every exit of the series passes through here, so the report's extra fields always hold the
  // unit count, the upload count and the log path.
  const auto end = [&](int code) {
    out.Extra().Add("units", units).Add("uploaded", uploaded).Add("log", log.Path());
    return code;
  };
  for (;;) {
    out.Note("Waiting for a unit on " + port.Name() + " (Ctrl-C ends the series)");
    // Between two units a stop is the way a series ends.
    if (int code = port.WaitLink(true))
      return end(code == kExitStopped ? Ended(out, units, uploaded) : code);
    UnitCycle cycle = CycleOneUnit(out, port, detector, options);
    // Every cycle counts as a unit, failed ones too; only the action "uploaded" counts as an
    // upload.
    ++units;
    if (cycle.record.action == "uploaded") ++uploaded;
    Report(out, cycle.record);
    std::string error;
    // A log that cannot be written ends the series with kExitFile, even right after a successful
    // upload.
    if (log.Append(cycle.record, error) != 0) {
      out.SetOutcome("The series log cannot be written", error);
      return end(kExitFile);
    }
    // Checked after the record is reported and logged, so the unit that ends the series still gets
    // its line.
    if (cycle.endCode != kExitOk) return end(cycle.endCode);
    out.Note("Disconnect the unit or power it off");
    // Waiting for the link to drop keeps the same unit from being cycled twice.
    if (int code = port.WaitLink(false))
      return end(code == kExitStopped ? Ended(out, units, uploaded) : code);
  }
}

int RunAuto(Reporter& out, const SessionOptions& sessionOptions, const AutoOptions& options) {
  // A copy, because the records server comes from the session options and the root may be filled
  // in from the settings.
  AutoOptions o = options;
  o.recordsServer = sessionOptions.recordsServer;
  if (o.root.empty()) {
    SettingsRecord settings;
    LoadSettings(settings, {}, 0);
    o.root = settings.firmwareRoot;
  }
  std::error_code ec;
  // Checked before the log and the port are opened, so a wrong root fails without touching the
  // line.
  if (!std::filesystem::is_directory(o.root, ec)) {
    out.SetOutcome("The firmware root " + o.root + " is not a folder",
                   "--root, or FirmwareRoot in " + SettingsPath(0) + ", names it");
    return out.Finish(kCommand, kExitFile, nullptr);
  }
  SeriesLog log(o.logPath.empty() ? SeriesLogPath() : o.logPath);
  std::string error;
  if (log.Open(error) != 0) {
    out.SetOutcome("The series log cannot be written", error);
    return out.Finish(kCommand, kExitFile, nullptr);
  }
  Session session(out, sessionOptions);
  if (int code = session.Open()) return out.Finish(kCommand, code, nullptr);
  const std::string name = sessionOptions.port.empty() ? "the ComPort" : sessionOptions.port;
  SessionPort port(out, session, name, o.yes);
  AutoDetector detector(o.root);
  const int code = RunSeries(out, port, detector, log, o);
  // The worker is stopped whatever code the series ended with.
  session.Channel().StopWorker();
  return out.Finish(kCommand, code, nullptr);
}

}  // namespace sparvane::cli
