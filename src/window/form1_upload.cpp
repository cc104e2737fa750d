// TForm1's firmware choice and the upload path: SetFile, ChangeEdit, Upload and
// the questions and refusals of CheckBeforeUpload (the same list sparvane-cli asks).
#include <filesystem>
#include <fstream>

#include "base/config_dir.h"
#include "base/replacement_file.h"
#include "files/ridid.h"
#include "files/startup_state.h"
#include "jobs/identify.h"
#include "records/keep_record.h"
#include "window/form1.h"
#include "window/startup_mode.h"
#include "window/status_texts.h"
#include "window/upload_checks.h"

namespace sparvane {

namespace {

constexpr const char* kHexFilter =
    "Hex files (*.hex + *.mot)|*.hex;*.mot|Intel hex (*.hex)|*.hex|Motorola hex "
    "(*.mot)|*.mot|All files (*.*)|*.*";
constexpr int kQuestion = kAskYesNo | kAskIconWarning;
constexpr int kRefusal = kAskOk | kAskIconError;

// The question asked before a file is chosen for an identified unit, or none.
const char* ChoiceQuestion(int flags, bool firmwareCorrect) {
  if (flags & MATCH_BOOTLOADER_FILE) return "Name of HEX is bootloader !!!\nChoose anyway ???";
  if (flags & MATCH_WRONG_HARDWARE)
    return "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???";
  if (flags & MATCH_WRONG_CUSTOMER)
    return "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nChoose "
           "anyway ???";
  if ((flags & MATCH_OLDER_THAN_DEVICE) && firmwareCorrect)
    return "This is an older version of HEX !!!\nChoose anyway ???";
  return nullptr;
}

// The firmware a special updater's executable carries, written out into the
// settings folder so that the upload can load it; nothing for any other file.
std::optional<std::string> FirmwareFromUpdater(const std::string& path) {
  CRidid package;
  if (package.Open(path, false) != 0) return std::nullopt;
  const StartupMode m = ScanPackage(package);
  // An entry name is the package's: it must not reach outside the folder.
  if (m.runMode != 1 || m.packagedFirmware.find('/') != std::string::npos ||
      m.packagedFirmware == "." || m.packagedFirmware == "..") {
    return std::nullopt;
  }
  const std::optional<std::vector<uint8_t>> text =
      package.Extract(m.firmwareDir, m.packagedFirmware);
  if (!text) return std::nullopt;
  const std::string dir = ConfigDir() + "/from_exe";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string out = dir + "/" + m.packagedFirmware;
  ReplacementFile file(out);
  if (file.Write(text->data(), text->size()) != 0 || file.Commit() != 0) return std::nullopt;
  return out;
}

// The note block as the request's note text, which SetNoteToWrite turns back
// into the same bytes: every erased byte is a "~".
std::string NoteRequestText(const std::array<uint8_t, kNoteSize>& note) {
  std::string text;
  for (uint8_t b : note) text += b == 0xFF ? '~' : static_cast<char>(b);
  return text;
}

}  // namespace

std::string TForm1::ExeDir() const {
  if (args_.size() >= 2 && args_[0] == "/EXEDIR") return args_[1];
  const size_t sep = exePath_.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : exePath_.substr(0, sep + 1);
}

void TForm1::SetFile(const Control* sender) {
  FileDialogOptions o;
  o.fileName = firmwarePath;
  if (sender == &ButtonSetFileExe) {
    o.fileName.clear();
    o.initialDir = ExeDir();
  }
  o.filter = kHexFilter;
  o.filterIndex = 1;
  o.mustExist = true;
  std::optional<std::string> path = ui_.OpenFileDialog(o);
  if (!path) return;
  if (sender == &ButtonSetFileExe) {
    if (std::optional<std::string> firmware = FirmwareFromUpdater(*path)) path = firmware;
  }

  SyncHead();
  const DeviceHead& h = shown_;
  const bool identified = channel.connected.load() && h.hwTableState == 0 &&
                          (h.firmwareState == 0 || h.firmwareState == 255);
  if (identified) {
    VersionStamp stamp;
    std::copy_n(&h.info[INFO_HEX_STAMP], stamp.size(), stamp.begin());
    const int flags = IdentifyHardware(h.hardwareKey, h.customerCode, stamp, *path).matchFlags;
    if (const char* q = ChoiceQuestion(flags, h.firmwareState == 0)) {
      if (AskUser(q, kCheckCaption, kQuestion) != kAnswerYes) return;
    }
  } else if (MatchFileToHardware(std::string_view(*path).substr(0, 8190), " ", 0) &
             MATCH_BOOTLOADER_FILE) {
    if (AskUser("Bootloader HEX choosen...\nAre you sure to use it ?", kCheckCaption, kQuestion) !=
        kAnswerYes) {
      return;
    }
  }
  firmwarePath = *path;
  SetEditFileText(*path);
}

void TForm1::SetEditFileText(const std::string& text) {
  EditFile.text = text;
  ChangeEdit();
}

void TForm1::ChangeEdit() {
  if (autoMode == 0) firmwarePath = EditFile.text;
}

void TForm1::Upload(const Control* sender) {
  const int mode = Startup().runMode;
  if (mode != 0 && channel.WorkerRunning()) {
    Connect(sender);
    return;
  }
  if (downloadState != 0 || uploadState != 0) return;
  if (mode == 0) {
    SyncHead();
    const std::string file = autoMode ? EditFile.text : firmwarePath;
    if (!(autoMode && shown_.hwTableState != 0) && !std::ifstream(file)) {
      ShowStatus(text::kCantOpenChosenFile, kRed, 160, 20);
      return;
    }
  }
  if (!channel.WorkerRunning()) Connect(nullptr);
  // A port that would not open leaves nothing to wait for: no later connection
  // may start this upload unasked.
  if (!channel.WorkerRunning()) return;
  uploadState = 1;
}

std::string TForm1::UploadFile() const {
  if (Startup().runMode == 1) return Startup().packagedFirmware.substr(0, 4096);
  return autoMode ? EditFile.text : firmwarePath;
}

void TForm1::CheckBeforeUpload() {
  const int mode = Startup().runMode;
  if (mode == 2) {
    uploadState = 0;
    return;
  }
  SyncHead();
  uploadStartMs_ = NowMs();
  const std::string file = UploadFile();
  const UploadMode checkMode = mode == 1 ? UploadMode::kSpecialUpdater : UploadMode::kNormal;
  for (const UploadCheck& check : UploadChecks(shown_, file, checkMode)) {
    uploadState = 0;
    if (check.kind == CheckKind::kRefusal) {
      AskUser(check.text, kCheckCaption, kRefusal);
      KeepUploadRecord(UploadOutcome::kRefused, check.text);
      return;
    }
    if (AskUser(check.text, kCheckCaption, kQuestion) != kAnswerYes) {
      KeepUploadRecord(UploadOutcome::kDeclined, check.text);
      return;
    }
    uploadState = 2;
  }
  uploadState = 2;
  // The note goes with the request: the worker sets it after its own head read.
  // A unit whose firmware the window could not show has had no note loaded
  // into the note field: it keeps its own.
  std::optional<std::string> noteText;
  if (shown_.firmwareState == 0) noteText = NoteRequestText(noteToWrite);
  channel.RequestUpload(file, nullptr, std::move(noteText));
  uploadUnrecorded_ = true;
  requestTick = tick;
  ClearStatus(100);
}

void TForm1::KeepUploadRecord(UploadOutcome kind, const std::string& text) {
  uploadUnrecorded_ = false;
  const KeepOutcome kept = RecordUploadAttempt(
      {&shown_, UploadFile(), "COM" + std::to_string(comPort), uploadStartMs_, kind, text},
      StationRecordsConfig(std::nullopt, Startup().runMode));
  // A records server that is down is no news for the operator: the record waits
  // on this station. One that is nowhere is.
  if (!kept.stored) {
    AskUser("The programming record was not kept: " + kept.error, "Error", kAskOk | kAskIconError);
  }
}

void TForm1::KeepRecordOfUnfinishedUpload() {
  if (!uploadUnrecorded_) return;
  const FailureKind kind = channel.failureKind;
  // A stop leaves its words in the detail; an upload that ended unseen, its own.
  const std::string text = kind == FailureKind::kNone  ? std::string(text::kHexUploaded)
                           : channel.errorText.empty() ? channel.resultDetail
                                                       : channel.errorText;
  KeepUploadRecord(OutcomeOfJob(kind), text);
}

}  // namespace sparvane
