/*
 * Implements the sparvane-cli commands, each writing its lines and JSON extras through the
 * Reporter and returning the code it passes to Reporter::Finish. Commands that touch a unit open a
 * Session, run channel requests through Session::RunJob (or call the channel directly for LD and
 * ST) and stop the worker before finishing. Checks that need no unit come first, so a long job
 * does not fail only at its end: the file opens and parses, the target folder takes new files, and
 * the station has a service level. Service commands then read the head and confirm through
 * ConnectForService that the unit offers the function. The upload reads the head, runs
 * StoppingCheck, then either plans a dry run or uploads and rereads the head, keeping a
 * programming record through its finish lambda.
 */
#include "app/cli_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/cli_exit_codes.h"
#include "channel/port_registry.h"
#include "files/hex_file.h"
#include "files/markers.h"
#include "files/settings.h"
#include "files/startup_state.h"
#include "jobs/eeprom_jobs.h"
#include "jobs/identify.h"
#include "jobs/job_texts.h"
#include "jobs/service_table.h"
#include "jobs/upload_job.h"
#include "jobs/version_stamp.h"
#include "records/keep_record.h"
#include "sim/profile.h"
#include "window/head_text.h"
#include "window/status_texts.h"
#include "window/upload_checks.h"

namespace sparvane::cli {

namespace {

// Room for the flash of every unit (at most 0xFFFF pages of 256 bytes): a file
// that loads into it loads as far as its own content goes.
constexpr uint32_t kLargestImage = 0x1000000;
// Gaps shorter than this between programmed bytes do not split a range.
constexpr uint32_t kRangeJoin = 16;

// Hex(0x1A, 4) gives "0x001A"; `digits` is only a minimum width, so larger values print in full.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// "  Caption:   text" inside a group; `indent` 0 for a list of its own.
std::string Field(const char* caption, const std::string& text, int indent = 2) {
  char head[40];
  // The caption is left-justified in 21 columns after `indent` spaces, so the texts of a group
  // start in one column; snprintf cuts the head at 39 characters.
  std::snprintf(head, sizeof head, "%*s%-21s", indent, "", caption);
  return head + text;
}

std::string Row(const char* caption, const std::string& text) {
  return Field(caption, text, 0);
}

// Prints the hardware group, then the firmware verdict, with its detail lines only when
// MakeHeadTexts marks the firmware as shown, then the connected-status lines.
void PrintHead(Reporter& out, const DeviceHead& head) {
  const HeadTexts t = MakeHeadTexts(head);
  out.Line(kCaptionHardwareGroup);
  out.Line(Field(kCaptionProcessor, t.processor));
  out.Line(Field(kCaptionCustomer, t.customer));
  out.Line(Field(kCaptionHwKey, t.hwKey));
  out.Line(Field(kCaptionBlLength, t.blLength));
  out.Line(Field(kCaptionBlVersion, t.blVersion));
  out.Line(kCaptionFirmwareGroup);
  out.Line(Field(kCaptionFirmwareInfo, t.verdict));
  if (t.firmwareShown) {
    out.Line(Field(kCaptionBoot, t.boot));
    out.Line(Field(kCaptionSerial, t.serial));
    out.Line(Field(kCaptionLastProg, t.lastProg));
    out.Line(Field(kCaptionVerHex, t.verHex));
    out.Line(Field(kCaptionNote, t.note));
  }
  for (const StatusLine& line : ConnectedStatus(head, 0)) out.Line(line.text);
}

// The report of a failed load: the system's text, and on a line of its own
// what went wrong.
std::string HexFailure(const THexFile& image) {
  // Without a detail, only the error text is shown.
  return image.hexDetail.empty() ? image.hexError : image.hexError + "\n  " + image.hexDetail;
}

// Loads a firmware file with room for any unit, stopped by Ctrl-C or SIGTERM.
int LoadFirmwareFile(Reporter& out, const std::string& file, THexFile& image) {
  // O_NONBLOCK: a FIFO without a writer must not hold the open.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A file that cannot be opened is reported with the system's reason, and no load is tried.
  if (fd < 0) {
    out.SetOutcome(text::kCantOpenChosenFile, file + ": " + std::strerror(errno));
    return kExitFile;
  }
  // The descriptor only proves the open succeeds; LoadHex is given the name and not this
  // descriptor.
  close(fd);
  image.ReserveHex(kLargestImage);
  // StopSignalled is handed to the load so a signal can end it; 0 means loaded.
  if (image.LoadHex(file, StopSignalled) == 0) return kExitOk;
  // A failed load is reported as stopped (exit 130) when a signal came, otherwise as a file error.
  if (StopSignalled()) {
    out.SetOutcome("Stopped by " + StopSignalName(), image.hexDetail);
    return kExitStopped;
  }
  out.SetOutcome(text::kHexLoadingFailed, HexFailure(image));
  return kExitFile;
}

// The firmware file opens and parses, before any unit is touched.
int CheckFirmwareFile(Reporter& out, const std::string& file) {
  // The loaded image is thrown away; only the exit code and the outcome set on failure matter.
  THexFile probe;
  return LoadFirmwareFile(out, file, probe);
}

// The S0 header as text for a terminal: control characters and the backslash
// as \xNN escapes.
std::string Printable(const std::string& raw) {
  std::string text;
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    // Byte 0x1B becomes "\x1B" and a backslash becomes "\x5C", so a literal backslash cannot be
    // read as the start of an escape; bytes from 0x80 up pass through unchanged.
    if (b < 0x20 || b == 0x7F || b == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      text += esc;
    } else {
      text += c;
    }
  }
  return text;
}

// A file can be created at `path` (its folder exists and takes new files), so
// that a long read does not end in a store that cannot be made. `failure` is
// the job's own message for a failed store.
int CheckCreatable(Reporter& out, const std::string& path, const char* failure) {
  namespace fs = std::filesystem;
  // The error_code overload keeps is_directory from throwing; a path that does not exist yet gives
  // false and the check goes on to its folder.
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    out.SetOutcome(failure, path + " is a folder");
    return kExitFile;
  }
  fs::path dir = fs::path(path).parent_path();
  // A bare name such as "out.hex" has an empty parent, so its folder is the current one.
  if (dir.empty()) dir = ".";
  // Creating a file needs write permission to add the entry and search permission to reach it.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    out.SetOutcome(failure, dir.string() + ": " + std::strerror(errno));
    return kExitFile;
  }
  return kExitOk;
}

// The window offers the service functions only to a station with a service level.
int CheckServiceLevel(Reporter& out) {
  // Any nonzero test level lets the service functions through.
  if (ReadTestLevel() != 0) return kExitOk;
  const std::string marker = MarkerDir() + "/test_pelmir.txt";
  const char* content = "it must hold a line DIAG_SWITCH or PC<n> (for instance PC5)";
  std::string detail;
  // The file is opened only to tell a marker that exists but gives no level from a missing one;
  // errno after a failed fopen separates ENOENT from other reasons, such as permission.
  if (std::FILE* f = std::fopen(marker.c_str(), "r")) {
    std::fclose(f);
    detail = marker + " gives no service level: " + content;
  } else if (errno == ENOENT) {
    detail = std::string(
                 "no service-level marker file test_pelmir.txt in $SPARVANE_MARKER_DIR or "
                 "/etc/sparvane (") +
             marker + "); " + content;
  } else {
    detail = marker + ": " + std::strerror(errno);
  }
  out.SetOutcome("Service functions need a service level", detail);
  // A missing service level counts as a refusal, not a usage error.
  return kExitRefused;
}

std::string EepromLabel(const DeviceHead& h) {
  // Codes other than the four listed show as "unkn.".
  const char* kind = "unkn.";
  if (h.eepromKind == kEepromTwoWireMask3 || h.eepromKind == kEepromTwoWireMask30) kind = "TWI";
  if (h.eepromKind == kEepromSerialPeripheral) kind = "SPI";
  if (h.eepromKind == kEepromDirect) kind = "direct";
  // The size is shown in whole kB, truncated: 4096 gives "EE:4kB", 512 gives "EE:0kB".
  return "EE:" + std::to_string(h.eepromSize / 1024) + "kB (" + kind + ")";
}

// Connects, reads the head and asks which service functions the unit offers.
// kExitOk when it offers `service`.
int ConnectForService(Reporter& out, Session& s, int service, const char* what) {
  // Open returns the exit code of its failure, 0 when the port is open.
  if (int code = s.Open()) return code;
  CBLAchan& ch = s.Channel();
  if (int code = s.RunJob([&] { return ch.RequestReadHead(); })) return code;
  // EepromInfo gives a bit set of offered services; `service` is one bit tested against it.
  if (!(EepromInfo(ch) & service)) {
    out.SetOutcome(std::string("This unit offers no ") + what,
                   ch.head.hardwareName + " (HW key " + Hex(ch.head.hardwareKey, 4) + ")");
    // On this refusal the head has been read, so callers pass it to Finish; on earlier failures
    // they pass nullptr.
    return kExitRefused;
  }
  return kExitOk;
}

// Loads the file exactly as an upload would, into an image sized for the unit, and reports the
// plan without touching the unit.
int DryRun(Reporter& out, const DeviceHead& head, const std::string& file) {
  const char* cmd = "upload";
  THexFile image;
  // A negative image size from the head is treated as 0.
  if (image.AllocHex(static_cast<uint32_t>(std::max(head.imageSize, 0))) != 0) {
    HexResult noMemory;
    noMemory.status = HexStatus::kNoMemory;
    out.SetOutcome(text::kHexLoadingFailed, HexSystemText(noMemory));
    return out.Finish(cmd, kExitFile, &head);
  }
  // The image takes the unit's start, which is also the start reported in the plan.
  image.imageStart = static_cast<uint32_t>(head.imageStart);
  // Failing to load or to page the image is a file error.
  if (image.LoadHex(UploadFirmware(file)) != 0 || image.PageHex(head.pageSize) < 0) {
    out.SetOutcome(text::kHexLoadingFailed, HexFailure(image));
    return out.Finish(cmd, kExitFile, &head);
  }
  // The job's own count, so that the plan says what the upload will do.
  const UploadPageCount pages = CountUploadPages(head, image);
  const int start = static_cast<int>(image.imageStart);
  // `end` is one past the last byte: start 0x000000 with end 0x8000 prints "0x000000-0x007FFF".
  const int end = UploadEnd(head, image);
  // Pages are read back only with the basic command set (level 0).
  const bool readBack = head.commandSetLevel == 0;
  out.Line("Dry run: nothing written. The upload would");
  // Pages counted but not written are the erased ones: 128 pages with 100 written reports 28
  // erased.
  out.Line("  write " + std::to_string(pages.written) + " pages and erase " +
           std::to_string(pages.pages - pages.written) + " pages of " +
           std::to_string(head.pageSize) + " bytes in " + Hex(static_cast<uint32_t>(start), 6) +
           "-" + Hex(static_cast<uint32_t>(end - 1), 6));
  out.Line(readBack ? "  read every page back to verify it"
                    : "  not read pages back (the advanced command set checks them itself)");
  out.Line("  write the info block with " + StampText(VersionStampFromFile(file)) +
           ", the note and the stable sign");
  out.Extra()
      .Add("dry_run", true)
      .Add("plan", JsonObject()
                       .Add("page_size", head.pageSize)
                       .Add("start", start)
                       .Add("end", end)
                       .Add("pages_written", pages.written)
                       .Add("pages_erased", pages.pages - pages.written)
                       .Add("read_back", readBack));
  out.SetOutcome("Dry run: the upload would be made");
  return out.Finish(cmd, kExitOk, &head);
}

// Number of bytes of the EEPROM block [from, to], cut at the EEPROM's end as
// the window cuts it; 0 when no byte of it lies in the EEPROM.
int64_t EepromLength(int64_t from, int64_t to, int size) {
  // A negative start gives 0 bytes.
  if (from < 0) return 0;
  int64_t length = to - from + 1;
  // Block 0x3F0-0x4FF on a 0x400-byte EEPROM is 0x110 bytes, cut to 0x10 = 16; a start at or
  // beyond the size, or an end below the start, goes negative and becomes 0.
  if (from + length > size) length = size - from;
  return std::max<int64_t>(length, 0);
}

int EepromRangeError(Reporter& out, const DeviceHead& head, int from, int to) {
  out.SetOutcome("The EEPROM range " + Hex(static_cast<uint32_t>(from), 4) + "-" +
                     Hex(static_cast<uint32_t>(to), 4) + " holds no byte of the unit's EEPROM",
                 EepromLabel(head));
  // The range comes from the command line, so it is a usage error, though only known after the
  // head is read.
  return kExitUsage;
}

}  // namespace

int RunPorts(Reporter& out) {
  PortRegistry registry;
  const std::vector<PortEntry> ports = registry.Scan();
  SettingsRecord settings;
  // The settings are read only to mark the configured ComPort in the list.
  LoadSettings(settings, {}, 0);
  std::vector<std::string> json;
  for (const PortEntry& p : ports) {
    const std::string name = "COM" + std::to_string(p.number);
    std::string line = name + "  " + p.devicePath;
    if (!p.description.empty()) line += "  " + p.description;
    // A port whose simulator has ended is told as such before the plain not-present case.
    if (p.ended)
      line += "  (not present: the simulator that made it has ended)";
    else if (!p.present)
      line += "  (not present)";
    if (p.number == settings.comPort) line += "  [ComPort of the settings]";
    out.Line(line);
    json.push_back(JsonObject()
                       .Add("name", name)
                       .Add("number", p.number)
                       .Add("identity", p.identity)
                       .Add("device", p.devicePath)
                       .Add("description", p.description)
                       .Add("present", p.present)
                       .Add("ended", p.ended)
                       .Text());
  }
  // The simulated units are listed whether or not serial ports exist.
  if (ports.empty()) out.Line("No serial ports.");
  out.Line("Simulated units (--port sim:NAME):");
  std::vector<std::string> sims;
  for (const sim::Profile& p : sim::Profiles()) {
    out.Line("  sim:" + p.name + "  " + p.description);
    sims.push_back(JsonString("sim:" + p.name));
  }
  // A registry error is only a note; the command still succeeds.
  if (!registry.ErrorText().empty()) out.Note(registry.ErrorText());
  out.Extra()
      .AddArray("ports", json)
      .Add("com_port", settings.comPort)
      .Add("registry", registry.File())
      .AddArray("simulated", sims);
  return out.Finish("ports", kExitOk, nullptr);
}

int RunInfo(Reporter& out, const SessionOptions& options) {
  const char* cmd = "info";
  Session s(out, options);
  if (int code = s.Open()) return out.Finish(cmd, code, nullptr);
  CBLAchan& ch = s.Channel();
  // The head is the only thing this command needs from the unit.
  if (int code = s.RunJob([&] { return ch.RequestReadHead(); }))
    return out.Finish(cmd, code, nullptr);
  ch.StopWorker();  // nothing more to ask; the head stays as read
  PrintHead(out, ch.head);
  return out.Finish(cmd, kExitOk, &ch.head);
}

int CheckUpload(Reporter& out, const UploadOptions& up) {
  // Without --note there is nothing to measure; a note longer than the unit keeps is refused
  // before the file is checked.
  if (up.note && up.note->size() > static_cast<size_t>(kNoteSize)) {
    out.SetOutcome("The note has " + std::to_string(up.note->size()) + " bytes",
                   "a unit keeps " + std::to_string(kNoteSize));
    return kExitUsage;
  }
  return CheckFirmwareFile(out, up.file);
}

int RunUpload(Reporter& out, const SessionOptions& options, const UploadOptions& up) {
  // CheckUpload does not finish the Reporter itself, so this does.
  if (int code = CheckUpload(out, up)) return out.Finish("upload", code, nullptr);
  return UploadToUnit(out, options, up);
}

std::optional<UploadCheck> StoppingCheck(Reporter& out, const DeviceHead& head,
                                         const std::string& file,
                                         const std::function<bool(const UploadCheck&)>& ask) {
  // The checks run in order and stop at the first that stops the upload, so no question after a
  // refusal is asked.
  for (const UploadCheck& check : UploadChecks(head, file, UploadMode::kNormal)) {
    if (check.kind == CheckKind::kRefusal) {
      out.Event("refusal", JsonObject()
                               .Add("cause", CauseName(check.cause))
                               .Add("caption", kCheckCaption)
                               .Add("text", check.text));
      return check;
    }
    // `ask` returning false is a declined question, which stops the upload as well.
    if (!ask(check)) return check;
  }
  return std::nullopt;
}

int UploadToUnit(Reporter& out, const SessionOptions& options, const UploadOptions& up) {
  const char* cmd = "upload";
  const int64_t startMs = NowMs();
  Session s(out, options);
  // Every attempt leaves its record, a refused or declined one too; a record
  // that cannot be kept is told but does not change the upload's outcome.
  const auto finish = [&](int code, const DeviceHead* head, UploadOutcome kind) {
    // An explicit --port names the record; otherwise the session's own port name does.
    const std::string port = options.port.empty() ? s.PortName() : options.port;
    const KeepOutcome kept =
        RecordUploadAttempt({head, up.file, port, startMs, kind, out.Message()},
                            StationRecordsConfig(options.recordsServer, Startup().runMode));
    // A record that cannot be kept becomes a note; `code` stays unchanged.
    if (!kept.error.empty()) out.Note("The programming record: " + kept.error);
    return out.Finish(cmd, code, head);
  };
  // A port that will not open has seen no unit: nothing to record.
  if (int code = s.Open()) return out.Finish(cmd, code, nullptr);
  CBLAchan& ch = s.Channel();
  // A head that cannot be read is still recorded, with no head and the outcome mapped from the
  // code.
  if (int code = s.RunJob([&] { return ch.RequestReadHead(); }))
    return finish(code, nullptr, OutcomeOfExit(code));
  // A copy of the head as read: the checks and the dry run use it, while ch.head is reread after a
  // successful upload.
  const DeviceHead head = ch.head;

  if (const auto stop = StoppingCheck(out, head, up.file,
                                      [&](const UploadCheck& c) { return s.Ask(c, up.yes); })) {
    if (stop->kind == CheckKind::kRefusal) {
      out.SetOutcome(stop->text, "nothing was written");
      return finish(kExitRefused, &head, UploadOutcome::kRefused);
    }
    // A question declined while a stop signal is pending is recorded as stopped, with the
    // session's code.
    if (int code = s.CheckStop()) return finish(code, &head, UploadOutcome::kStopped);
    out.SetOutcome(stop->text, s.DeclineDetail());
    return finish(kExitRefused, &head, UploadOutcome::kDeclined);
  }
  // DryRun ends with out.Finish itself, so no programming record is kept for a dry run.
  if (up.dryRun) return DryRun(out, head, up.file);
  // Skipped verification is only reported; the upload goes on.
  if (Startup().skipVerify) {
    out.Note("<non verify>: " + MarkerDir() +
             "/Test_Pelmir_zir.txt is present, the upload is not verified");
  }

  // Without --note the unit keeps its note, as in the window.
  const int code = s.RunJob([&] { return ch.RequestUpload(up.file, nullptr, up.note); });
  // A warning is shown whatever the upload's code.
  if (!ch.resultWarning.empty()) {
    out.Note("Warning: " + ch.resultWarning);
    out.Extra().Add("warning", ch.resultWarning);
  }
  if (code == kExitOk) {
    // As the window does, read the head again: the report shows the unit as it is now.
    const bool reread = s.RunJob([&] { return ch.RequestReadHead(); }) == kExitOk;
    out.SetOutcome(text::kHexUploaded, reread ? "" : "the head was not read again");
  }
  ch.StopWorker();
  // On success ch.head holds the reread head, so the record and report show the unit as it is now.
  return finish(code, &ch.head, OutcomeOfExit(code));
}

int RunDownload(Reporter& out, const SessionOptions& options, const std::string& file) {
  const char* cmd = "download";
  // Both checks come before the port is opened, so a refused or unwritable store never reaches the
  // unit.
  if (int code = CheckServiceLevel(out)) return out.Finish(cmd, code, nullptr);
  if (int code = CheckCreatable(out, file, text::kStoringHexFailed))
    return out.Finish(cmd, code, nullptr);
  Session s(out, options);
  if (int code = s.Open()) return out.Finish(cmd, code, nullptr);
  CBLAchan& ch = s.Channel();
  // No head is read first; Finish gets ch.head as the download job leaves it.
  const int code = s.RunJob([&] { return ch.RequestDownload(file); });
  ch.StopWorker();
  if (code == kExitOk) out.SetOutcome(text::kHexStored);
  return out.Finish(cmd, code, &ch.head);
}

int RunEepromRead(Reporter& out, const SessionOptions& options, int from, int to,
                  const std::string& file) {
  const char* cmd = "ee-read";
  if (int code = CheckServiceLevel(out)) return out.Finish(cmd, code, nullptr);
  if (int code = CheckCreatable(out, file, text::kStoringBinFailed))
    return out.Finish(cmd, code, nullptr);
  Session s(out, options);
  // The channel is taken before connecting, so its head can be passed to Finish on a refusal.
  CBLAchan& ch = s.Channel();
  if (int code = ConnectForService(out, s, kServiceEeprom, "EEPROM read and write"))
    return out.Finish(cmd, code, code == kExitRefused ? &ch.head : nullptr);
  const int64_t length = EepromLength(from, to, ch.head.eepromSize);
  // The range can only be checked once the head gives the EEPROM size.
  if (length < 1) return out.Finish(cmd, EepromRangeError(out, ch.head, from, to), &ch.head);
  const int code =
      s.RunJob([&] { return ch.RequestEepromRead(from, static_cast<int>(length), file); });
  ch.StopWorker();
  if (code == kExitOk) {
    out.SetOutcome(text::kEepromStored,
                   std::to_string(length) + " bytes from " + Hex(static_cast<uint32_t>(from), 4));
    out.Extra().Add("start", from).Add("length", length);
  }
  return out.Finish(cmd, code, &ch.head);
}

int RunEepromWrite(Reporter& out, const SessionOptions& options, int from, int to,
                   const std::string& file) {
  const char* cmd = "ee-write";
  if (int code = CheckServiceLevel(out)) return out.Finish(cmd, code, nullptr);
  // The source file is opened only to prove it can be read before the unit is touched.
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fclose(f);
  } else {
    out.SetOutcome(text::kLoadingBinFailed, file + ": " + std::strerror(errno));
    return out.Finish(cmd, kExitFile, nullptr);
  }
  Session s(out, options);
  CBLAchan& ch = s.Channel();
  if (int code = ConnectForService(out, s, kServiceEeprom, "EEPROM read and write"))
    return out.Finish(cmd, code, code == kExitRefused ? &ch.head : nullptr);
  const int64_t length = EepromLength(from, to, ch.head.eepromSize);
  if (length < 1) return out.Finish(cmd, EepromRangeError(out, ch.head, from, to), &ch.head);
  const int code =
      s.RunJob([&] { return ch.RequestEepromWrite(from, static_cast<int>(length), file); });
  ch.StopWorker();
  if (code == kExitOk) out.SetOutcome(text::kEepromUploaded);
  return out.Finish(cmd, code, &ch.head);
}

int RunLoad(Reporter& out, const SessionOptions& options, int address) {
  const char* cmd = "load";
  if (int code = CheckServiceLevel(out)) return out.Finish(cmd, code, nullptr);
  Session s(out, options);
  CBLAchan& ch = s.Channel();
  if (int code = ConnectForService(out, s, kServiceLoadStore, "load and store"))
    return out.Finish(cmd, code, code == kExitRefused ? &ch.head : nullptr);
  uint8_t value = 0;
  // LD is requested on the channel directly, not through RunJob.
  const int rc = ch.RequestLoad(address, &value);
  if (rc != REQUEST_OK) {
    // Every failure here gives kExitCommunication; only the detail text tells the cases apart.
    out.SetOutcome("LD at " + Hex(static_cast<uint32_t>(address), 4) + " failed",
                   rc == REQUEST_JOB_FAILED && ch.jobResult == 3 ? "the unit refused the address"
                   : rc == REQUEST_JOB_FAILED                    ? "the unit did not answer LD"
                                                                 : "the link to the unit was lost");
    return out.Finish(cmd, kExitCommunication, &ch.head);
  }
  // The byte is printed as two hex digits, for instance "0x3C".
  out.Line(Hex(value, 2));
  out.Extra().Add("address", address).Add("value", value);
  return out.Finish(cmd, kExitOk, nullptr);
}

int RunStore(Reporter& out, const SessionOptions& options, int address, int value) {
  const char* cmd = "store";
  if (int code = CheckServiceLevel(out)) return out.Finish(cmd, code, nullptr);
  Session s(out, options);
  CBLAchan& ch = s.Channel();
  if (int code = ConnectForService(out, s, kServiceLoadStore, "load and store"))
    return out.Finish(cmd, code, code == kExitRefused ? &ch.head : nullptr);
  const int rc = ch.RequestStore(address, static_cast<uint8_t>(value));
  if (rc != REQUEST_OK) {
    out.SetOutcome("ST at " + Hex(static_cast<uint32_t>(address), 4) + " failed",
                   rc == REQUEST_JOB_FAILED && ch.jobResult == 3 ? "the unit refused the address"
                   : rc == REQUEST_JOB_FAILED                    ? "the unit did not answer ST"
                                                                 : "the link to the unit was lost");
    return out.Finish(cmd, kExitCommunication, &ch.head);
  }
  out.SetOutcome("Stored " + Hex(static_cast<uint32_t>(value), 2) + " at " +
                 Hex(static_cast<uint32_t>(address), 4));
  out.Extra().Add("address", address).Add("value", value);
  return out.Finish(cmd, kExitOk, nullptr);
}

// Needs no unit: the page size comes from the command line.
int RunHexInfo(Reporter& out, const std::string& file, int pageSize) {
  const char* cmd = "hex-info";
  THexFile image;
  if (int code = LoadFirmwareFile(out, file, image)) return out.Finish(cmd, code, nullptr);
  // PageHex returns the number of pages used at `pageSize`.
  const int used = image.PageHex(pageSize);

  // Runs of programmed bytes; beyond the loaded data there are none.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint64_t bytes = 0;
  const uint32_t loaded = static_cast<uint32_t>(image.data.size());
  for (uint32_t a = 0; a < loaded; ++a) {
    // A byte of 0xFF counts as unprogrammed.
    if (image.data[a] == 0xFF) continue;
    ++bytes;
    // Gaps of up to 16 join: bytes at 0x10 and 0x20 share a range, bytes at 0x10 and 0x21 do not;
    // a range therefore always starts and ends on programmed bytes but may hold up to 15
    // unprogrammed ones between, which `bytes` does not count.
    if (!ranges.empty() && a - ranges.back().second <= kRangeJoin)
      ranges.back().second = a;
    else
      ranges.push_back({a, a});
  }
  const VersionStamp stamp = VersionStampFromFile(file);
  // The source is read off the stamp: byte 3 of 0xFF means no stamp, and a first byte of '@' (top
  // bit ignored) means the date.
  const char* stampSource = stamp[3] == 0xFF           ? "none"
                            : (stamp[0] & 0x7F) == '@' ? "the file's date"
                                                       : "the file's name";
  // A negative code means the file name holds no customer code.
  const int customer = CustomerCodeFromFileName(FileNamePart(file));

  out.Line(Row("File:", file));
  // Format 2 is S-record; any other value is reported as Intel HEX.
  out.Line(Row("Format:", image.format == 2 ? "Motorola S-record" : "Intel HEX"));
  if (!image.headerText.empty()) out.Line(Row("Header:", Printable(image.headerText)));
  std::vector<std::string> json;
  for (const auto& [first, last] : ranges) {
    out.Line(Row("Range:", Hex(first, 6) + "-" + Hex(last, 6) + "  (" +
                               std::to_string(last - first + 1) + " bytes)"));
    json.push_back(JsonObject().Add("start", int64_t{first}).Add("end", int64_t{last}).Text());
  }
  out.Line(Row("Programmed bytes:", std::to_string(bytes)));
  // The line appears only when some Intel HEX data lay outside the load.
  if (image.skippedBytes > 0) {
    out.Line(Row("Skipped:", std::to_string(image.skippedBytes) +
                                 " bytes of Intel HEX data at 1 MiB and above (not loaded)"));
  }
  out.Line(Row("Used pages:", std::to_string(used) + " of " + std::to_string(pageSize) + " bytes"));
  out.Line(Row("Version:", StampText(stamp) + "  (from " + stampSource + ")"));
  out.Line(Row("Customer:", customer < 0 ? std::string("none in the name")
                                         : std::string("'") +
                                               CustomerChar(static_cast<uint8_t>(customer)) + "'"));
  out.Extra()
      .Add("file", file)
      .Add("format", image.format == 2 ? "srec" : "ihex")
      .Add("header", image.headerText)
      .AddArray("ranges", json)
      .Add("bytes", static_cast<int64_t>(bytes))
      .Add("skipped_bytes", int64_t{image.skippedBytes})
      .Add("page_size", pageSize)
      .Add("used_pages", used)
      .Add("version", StampText(stamp))
      .Add("version_from", stampSource)
      .Add("customer_code", customer);
  return out.Finish(cmd, kExitOk, nullptr);
}

}  // namespace sparvane::cli
