/*
 * Runs the operator window's start and end, its tick, its status line and progress display, and
 * its serial connection. CreateForm reads the program's own package to choose the run mode, where
 * 0 is the plain program and any other value is an updater copy. It then records the startup
 * state, loads the settings and lays the window out for that mode. Each tick takes the window's
 * copy of the device head from the channel between jobs, moves the read, upload and download steps
 * on while the link is up, and rescans the ports. Status messages carry a priority and a tick
 * count, and a message of lower priority can neither replace nor clear one of higher priority.
 */
#include "window/form1.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "files/markers.h"
#include "files/parse_number.h"
#include "files/settings.h"
#include "files/startup_state.h"
#include "window/head_text.h"
#include "window/startup_mode.h"
#include "window/status_texts.h"
#include "window/upload_checks.h"

namespace sparvane {

namespace {

constexpr const char* kDisconnectQuestion =
    "Connection is in procces...\nAre you sure to disconnect now ?";

// Builds a control record at its design position and size; only edits get a white background, and
// every other kind keeps the default colour of Control.
Control Make(ControlKind kind, std::string text, int left, int top, int width, int height) {
  Control c;
  c.kind = kind;
  c.text = std::move(text);
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  if (kind == ControlKind::kEdit) c.colour = kWhite;
  return c;
}
Control Label(std::string text, int l, int t, int w, int h) {
  return Make(ControlKind::kLabel, std::move(text), l, t, w, h);
}
Control Edit(std::string text, int l, int t, int w, int h) {
  return Make(ControlKind::kEdit, std::move(text), l, t, w, h);
}
Control Button(std::string text, int l, int t, int w, int h) {
  return Make(ControlKind::kButton, std::move(text), l, t, w, h);
}
Control Big(Control c, int size) {
  c.fontSize = size;
  return c;
}
Control Hidden(Control c) {
  c.visible = false;
  return c;
}

// Cut to at most n bytes without splitting a UTF-8 character.
std::string CutText(const std::string& text, size_t n) {
  // Text of n bytes or fewer comes back whole. Otherwise n steps back while text[n] is a
  // continuation byte (10xxxxxx), so the cut falls before a lead byte. For "aé" (61 C3 A9) cut to
  // 2, text[2] is A9, n becomes 1, and "a" is returned.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

TForm1::TForm1(UiPort& ui, PortSystem& ports, std::vector<std::string> args, std::string exePath)
    : LabelPSWD(Label("HEX File:", 8, 12, 52, 13)),
      EditFile(Edit("...", 64, 8, 560, 21)),
      ButtonSetFile(Button("Open File", 630, 6, 75, 25)),
      ButtonSetFileExe(Button("from EXE", 710, 6, 60, 25)),
      ButtonUpload(Button("Upload (F11)", 776, 6, 81, 25)),
      ComboBoxComPort(Make(ControlKind::kComboBox, "", 8, 40, 100, 21)),
      ButtonConnect(Button("Connect", 114, 38, 75, 25)),
      ButtonAuto(Button("AUTO", 195, 38, 60, 25)),
      CheckBoxAutoDisconnect(Make(ControlKind::kCheckBox,
                                  "Automatic disconnect after succesfully upload", 320, 100, 300,
                                  16)),
      CheckBoxAutoUpload(Make(ControlKind::kCheckBox, "Automatic upload of later HEX in Auto mode",
                              8, 100, 300, 16)),
      ButtonSpecial(Button("Create special updater", 630, 38, 140, 25)),
      ButtonDownload(Button("Download", 776, 38, 81, 25)),
      ButtonSpecTunnel(Hidden(Button("Test1", 540, 38, 80, 25))),
      LabelInfo(Big(Label("Info", 8, 68, 420, 24), 15)),
      LabelInfo1(Big(Label("Info", 440, 68, 417, 24), 15)),
      ProgressBarTotal(Make(ControlKind::kProgressBar, "", 8, 70, 849, 16)),
      ProgressBarPart(Make(ControlKind::kProgressBar, "", 8, 88, 849, 6)),
      Label1(Big(Label("1) Connect ignition (serial cable) & Power off", 20, 38, 400, 21), 13)),
      Label2(Big(Label("2) Set used COM port", 20, 70, 400, 21), 13)),
      Label3(Big(Label("3) Press upload button", 20, 102, 400, 21), 13)),
      Label4(Big(Label("4) Power on", 20, 134, 400, 21), 13)),
      Bevel1(Make(ControlKind::kBevel, "", 10, 36, 420, 25)),
      Bevel2(Make(ControlKind::kBevel, "", 10, 68, 420, 25)),
      Bevel3(Make(ControlKind::kBevel, "", 10, 100, 420, 25)),
      Bevel4(Make(ControlKind::kBevel, "", 10, 132, 420, 25)),
      LabelCreateList(Hidden(Label("create list", 8, 100, 80, 13))),
      GroupHW(Make(ControlKind::kGroup, kCaptionHardwareGroup, 8, 124, 849, 150)),
      GroupSet(Make(ControlKind::kGroup, kCaptionFirmwareGroup, 8, 280, 849, 153)),
      EditProcessor(Edit("", 120, 140, 730, 21)),
      EditCustomer(Edit("", 120, 166, 200, 21)),
      EditHWKey(Edit("", 120, 192, 370, 21)),
      EditBLlen(Edit("", 120, 218, 370, 21)),
      EditBLver(Edit("", 120, 244, 370, 21)),
      LabelSetInfo(Label(kCaptionFirmwareInfo, 120, 292, 200, 13)),
      EditBoot(Edit("", 120, 306, 300, 21)),
      EditSN(Edit("", 120, 332, 300, 21)),
      EditLastProg(Edit("", 120, 358, 300, 21)),
      EditVerHex(Edit("", 120, 384, 300, 21)),
      EditNote(Edit("", 120, 410, 730, 21)),
      ButtonLD(Button("LD", 500, 166, 40, 25)),
      ButtonST(Button("ST", 545, 166, 40, 25)),
      EditSTLDadr(Edit("0x00", 600, 166, 60, 21)),
      EditSTLDdat(Edit("0x00", 680, 166, 60, 21)),
      LabelSTLD1(Label("[", 590, 170, 8, 13)),
      LabelSTLD2(Label("]=", 662, 170, 16, 13)),
      ButtonER(Button("ER", 500, 192, 40, 25)),
      ButtonEW(Button("EW", 545, 192, 40, 25)),
      EditEEfrom(Edit("0x0000", 590, 192, 60, 21)),
      EditEEto(Edit("0x3FFF", 662, 192, 60, 21)),
      LabelEE1(Label("-", 652, 196, 8, 13)),
      LabelEEinfo(Label("eeprom ", 730, 196, 120, 13)),
      ui_(ui),
      ports_(ports),
      args_(std::move(args)),
      exePath_(std::move(exePath)) {
  ButtonEW.fontColour = kRed;
  ButtonEW.bold = true;
  ButtonEW.italic = true;
  // The hardware and firmware fields only display what the unit reports, so none of them takes
  // typing.
  for (Control* c : {&EditProcessor, &EditCustomer, &EditHWKey, &EditBLlen, &EditBLver, &EditBoot,
                     &EditSN, &EditLastProg, &EditVerHex}) {
    c->readOnly = true;
  }
  EditNote.readOnly = true;
  noteToWrite.fill(0xFF);
}

// ---------------------------------------------------------------- start and end

std::optional<int> TForm1::CreateForm() {
  // The window sizes come from the design layout. The compact height ends below the
  // auto-disconnect check box and the full height below the firmware group. The updater height
  // leaves room under Label4 for the info labels and the bars that LayoutForMode puts at
  // Label4.Bottom() + 10 and + 60.
  normalWidth = ProgressBarTotal.Right() + 5;
  compactHeight = CheckBoxAutoDisconnect.Bottom() + 5;
  fullHeight = GroupSet.Bottom() + 5;
  updaterHeight = Label4.Bottom() + 105;

  // The package can only be scanned from the program's own file, so an unreadable file ends the
  // program with exit code 1.
  if (!std::ifstream(exePath_, std::ios::binary)) {
    AskUser("Can't open myself !", "Error", kAskOk);
    return 1;
  }
  StartupState startup;
  startup.ownPackage = std::make_shared<CRidid>();
  startup.ownPackage->Open(exePath_, false);

  const StartupMode mode = ScanPackage(*startup.ownPackage);
  // A package that has entries but gives run mode 0 counts as corrupted; the program then ends
  // with exit code 0.
  if (mode.entries > 0 && mode.runMode == 0) {
    AskUser("Application is corrupted !!!", "Error", kAskOk | kAskIconError);
    return 0;
  }
  startup.runMode = mode.runMode;
  startup.packagedFirmware = mode.packagedFirmware;
  startup.packagedFirmwareDir = mode.firmwareDir;
  // The plain program reads its build mark from the executable, while an updater copy uses the
  // build mark stored in its package.
  startup.buildMark = mode.runMode == 0 ? ExecutableBuildMark(exePath_) : mode.buildMark;
  startup.skipVerify = NoVerifyMarkerPresent() ? 1 : 0;
  caption = WindowTitle(mode.runMode, startup.buildMark, startup.packagedFirmware);
  if (startup.skipVerify) caption += " <non verify>";
  // The one place the window program sets it, before any channel runs.
  SetStartupState(std::move(startup));
  ui_.SetTitle(caption);

  // Position and size are seeded with the current values, and an updater copy starts 800 wide.
  // LoadSettings may replace them, and it is given the monitor work areas and the run mode.
  SettingsRecord s;
  s.left = formLeft;
  s.top = formTop;
  s.width = mode.runMode == 0 ? normalWidth : 800;
  s.height = mode.runMode == 0 ? compactHeight : updaterHeight;
  LoadSettings(s, ui_.MonitorWorkAreas(), mode.runMode);
  formLeft = s.left;
  formTop = s.top;
  comPort = s.comPort;
  autoMode = s.autoMode;
  firmwarePath = s.firmwarePath;
  autoDisconnect = s.autoDisconnect;
  autoUpload = s.autoUpload;
  detector = AutoDetector(s.firmwareRoot);
  EditEEfrom.text = EEAddressText(s.eeFromAdr);
  EditEEto.text = EEAddressText(s.eeToAdr);
  // An updater copy ignores the stored choices: automatic mode is off, it disconnects and uploads
  // on its own, and no file is remembered.
  if (mode.runMode != 0) {
    autoMode = 0;
    autoDisconnect = 1;
    autoUpload = 1;
    firmwarePath.clear();
  }
  CheckBoxAutoDisconnect.checked = autoDisconnect != 0;
  CheckBoxAutoUpload.checked = autoUpload != 0;

  // SetEditFileText sets the text and then runs the edit's change handler, just as the view would.
  SetEditFileText(firmwarePath);
  // Priority 100 clears any message of priority 100 or lower, which covers the priorities used
  // here (10 to 80).
  ClearStatus(100);
  HideProgress();
  lastLinkState = -1;
  tick = 0;
  uploadState = 0;
  downloadState = 0;
  justProgrammed = 0;
  disconnectPending = 0;
  autoDetectDone = 0;
  shareUnreachable = 0;
  detectedPath.clear();
  for (Control* c :
       {&EditProcessor, &EditBLlen, &EditBLver, &EditBoot, &EditSN, &EditLastProg, &EditVerHex}) {
    c->colour = kButtonFace;
  }
  EditCustomer.colour = kYellow;
  EditHWKey.colour = kYellow;

  testLevel = ReadTestLevel();
  RefreshServiceControls();
  // A null sender only applies the loaded autoMode; with autoMode 1 the link then opens at once.
  Automat(nullptr);
  if (autoMode == 1) Connect(nullptr);
  LayoutForMode();
  ui_.RegisterHotKey(kHotKeyId, kHotKeyF11);
  modalOpen = 0;
  // windowReady is set last. CloseForm asks about an active job and saves settings only once it is
  // set, so a start that returned early saves nothing.
  windowReady = 1;
  return std::nullopt;
}

// The plain program only hides the numbered step guide. An updater copy hides the file, mode,
// service and info controls and stretches the upload button across an 800-wide client area. It
// places the info labels and bars below Label4, with LabelInfo1 at the bars' middle (50 + 700/2 =
// 400).
void TForm1::LayoutForMode() {
  if (Startup().runMode == 0) {
    for (Control* c : {&Label1, &Label2, &Label3, &Label4, &Bevel1, &Bevel2, &Bevel3, &Bevel4}) {
      c->visible = false;
    }
    return;
  }
  for (Control* c : {&ButtonSetFile, &ButtonSetFileExe, &LabelPSWD, &EditFile, &ButtonAuto,
                     &ButtonSpecial, &ButtonSpecTunnel, &CheckBoxAutoUpload, &ButtonConnect,
                     &CheckBoxAutoDisconnect, &GroupHW, &GroupSet}) {
    c->visible = false;
  }
  ComboBoxComPort.left = 20;
  ComboBoxComPort.width = 120;
  ComboBoxComPort.top = 15;
  ButtonUpload.left = 170;
  ButtonUpload.width = 600;
  ButtonUpload.top = 13;
  clientWidth = 800;
  clientHeight = updaterHeight;
  ui_.SetClientSize(clientWidth, clientHeight);
  for (Control* bar : {&ProgressBarTotal, &ProgressBarPart}) {
    bar->left = 50;
    bar->width = 700;
    bar->top = Label4.Bottom() + 60;
  }
  LabelInfo.top = Label4.Bottom() + 10;
  LabelInfo.left = ProgressBarPart.left;
  LabelInfo1.top = Label4.Bottom() + 10;
  LabelInfo1.left = ProgressBarPart.left + ProgressBarPart.width / 2;
}

bool TForm1::CloseForm() {
  // While a job is active, closing asks first, and any answer other than yes keeps the window
  // open.
  if (channel.WorkerRunning() && windowReady && channel.jobActive.load() &&
      AskUser(kDisconnectQuestion, kCheckCaption, kAskYesNo | kAskIconWarning) != kAnswerYes) {
    return false;
  }
  // An upload still running ends here, and its record goes before the window.
  if (uploadUnrecorded_ && channel.ClosePort() == 0) KeepRecordOfUnfinishedUpload();
  if (windowReady) {
    SettingsRecord s;
    s.left = formLeft;
    s.top = formTop;
    s.width = clientWidth;
    s.height = clientHeight;
    s.comPort = comPort;
    s.autoMode = autoMode;
    s.firmwarePath = firmwarePath;
    s.autoDisconnect = autoDisconnect;
    s.autoUpload = autoUpload;
    // The EEPROM range is parsed from the edit texts at close, so whatever the user typed there is
    // what gets saved.
    s.eeFromAdr = ParseNumber(EditEEfrom.text);
    s.eeToAdr = ParseNumber(EditEEto.text);
    SaveSettings(s, Startup().runMode);
  }
  return true;
}

int TForm1::AskUser(const std::string& text, const std::string& caption, int style) {
  // modalOpen stays set while the question is shown, so Timer1Timer skips its ticks until the
  // answer comes back.
  modalOpen = 1;
  const int answer = ui_.AskUser(text, caption, style);
  modalOpen = 0;
  return answer;
}

// ---------------------------------------------------------------- the tick

void TForm1::SyncHead() {
  // The worker writes the head only inside a job; between jobs it is ours to
  // copy. Without a worker nothing changes it, and the window's copy holds what
  // the window marked.
  if (channel.WorkerRunning() && channel.jobActive.load(std::memory_order_acquire) == 0 &&
      !channel.JobRunning()) {
    shown_ = channel.CopyHead();
  }
}

void TForm1::Timer1Timer() {
  if (modalOpen || closeRequested_) return;
  ++tick;
  // The /UPLOADER_CREATE argument acts on the first tick, after CreateForm has run. It builds the
  // updater from the second argument, or from an empty path when there is none, and
  // closeRequested_ keeps any later tick from doing it again.
  if (!args_.empty() && args_[0] == "/UPLOADER_CREATE") {
    firmwarePath = args_.size() > 1 ? args_[1] : std::string();
    CreateUpdaterClick(nullptr);
    closeRequested_ = true;
    ui_.CloseWindow();
    return;
  }
  SyncHead();
  // The link steps run only while a worker runs and reports the unit connected; SyncHead comes
  // first so that they see the latest head.
  if (channel.WorkerRunning() && channel.connected.load()) LinkTick();
  try {
    RefreshDisplay();
  } catch (...) {
    // The next tick tries again.
  }
  AutoDetect();
  TickStatus();
  // The STLD fields return to white when their flash count reaches zero; a count of zero means no
  // flash.
  if (stldFlashTicks > 0 && --stldFlashTicks == 0) {
    EditSTLDdat.colour = kWhite;
    EditSTLDadr.colour = kWhite;
  }
  // Ports are scanned every 20 ticks starting at tick 1 (1, 21, 41 and so on), and the list is
  // rebuilt only when the set of present ports has changed.
  if (tick % 20 == 1 && ScanPorts()) RebuildPortList();
}

// Tick steps while the link is up. A step that disconnects ends them: the rest
// would act on a closed channel (and Connect would open it again).
void TForm1::LinkTick() {
  // While a job runs the head read it answers is still to come: ask again;
  // not over a job that has ended unhandled, whose result the request would replace.
  if (shown_.hwTableState == -1 && !FinishedJobWaiting()) {
    // An hwTableState of -1 marks the head unread. In run mode 1 the upload check follows as soon
    // as the head arrives, and requestTick starts the 20-tick timeout.
    channel.RequestReadHead();
    if (Startup().runMode == 1) uploadState = 1;
    requestTick = tick;
  }
  if (uploadState == 2 && !channel.jobActive.load() && channel.jobCode.load() == 0) {
    uploadState = 0;
  }
  // A calibration value is written only to an Atmel unit with key 0x1088, as a byte followed by
  // its complement (0x5A, then 0xA5). The link is closed afterwards, and the return keeps the
  // later steps off the closed channel.
  if (pendingCalibration != 0 && shown_.hwTableState == 0 && channel.jobCode.load() == 0) {
    if (shown_.family == FAMILY_ATMEL && shown_.hardwareKey == 0x1088) {
      const uint8_t v = static_cast<uint8_t>(pendingCalibration);
      const uint8_t complement = v ^ 0xFF;
      pendingCalibration = 0;
      channel.RequestWriteDirect(shown_.infoAddress + INFO_CALIBRATION, &v, 1);
      channel.RequestWriteDirect(shown_.infoAddress + INFO_CALIBRATION_COMPLEMENT, &complement, 1);
    }
    Connect(nullptr);
    return;
  }
  // In run mode 1, a check that leaves uploadState at 0 ended without an upload, so the updater
  // disconnects and clears both info labels.
  if (uploadState == 1 && shown_.hwTableState == 0 && channel.jobCode.load() == 0) {
    RefreshDisplay();
    AutoDetect();
    CheckBeforeUpload();
    if (Startup().runMode == 1 && uploadState == 0) {
      Connect(nullptr);
      LabelInfo.text.clear();
      LabelInfo1.text.clear();
      return;
    }
  }
  // Once the head is read, the download name is built from it, and the request moves the download
  // to state 2.
  if (downloadState == 1 && shown_.hwTableState == 0 && channel.jobCode.load() == 0) {
    RefreshDisplay();
    const std::string name = DownloadFileName();
    firmwarePath = name;
    if (autoMode == 0) SetEditFileText(name);
    channel.RequestDownload(name);
    downloadState = 2;
    requestTick = tick;
    ClearStatus(10);
  }
  // A pending disconnect is carried out only when autoDisconnect is on and no upload is waiting,
  // and the flag is dropped in either case.
  if (!channel.jobActive.load()) {
    if (uploadState == 0 && disconnectPending && autoDisconnect) Connect(nullptr);
    disconnectPending = 0;
  } else if (tick > requestTick + 20 && channel.WithdrawUntakenJob()) {
    // Only a job the worker has not taken up: a long head read, whose unread
    // state the window no longer watches while it runs, is left to finish. The
    // withdrawn job never ran: it has no result to report and wrote nothing
    // to keep a record of.
    uploadUnrecorded_ = false;
    ShowStatus("Timeout operation", kRed, 80, 11);
  }
}

std::string TForm1::DownloadFileName() const {
  // With saveDialog1Path "C:\fw\dump.hex", EditVerHex "1.2" and hardwareName "Z2", the prefix is
  // "C:\fw\1.2Z2" and the result is "C:\fw\1.2Z2_dump.hex". Saving to that result again returns it
  // unchanged.
  const size_t sep = saveDialog1Path.find_last_of("/\\");
  const size_t cut = sep == std::string::npos ? 0 : sep + 1;
  const std::string dir = saveDialog1Path.substr(0, cut);
  const std::string name = saveDialog1Path.substr(cut);
  const std::string prefix = dir + EditVerHex.text + shown_.hardwareName;
  // A name that already carries the prefix stays as chosen, directory included.
  if (saveDialog1Path.rfind(prefix, 0) == 0) return saveDialog1Path;
  return prefix + "_" + name;
}

// ---------------------------------------------------------------- status line

void TForm1::ShowStatus(const std::string& text, Colour colour, int ticks, int priority) {
  // A message of equal or higher priority replaces the current one. Its text is cut to 99 bytes,
  // and a tick count of 0 keeps it until something clears it. Any new message hides the
  // accepted-keys list that an updater creation showed.
  if (priority < statusMessage.priority) return;
  statusMessage = {CutText(text, 99), colour, ticks, priority};
  LabelInfo.colour = colour;
  LabelInfo.text = statusMessage.text;
  LabelCreateList.visible = false;
}

void TForm1::ClearStatus(int priority) {
  if (priority < statusMessage.priority) return;
  // The reset brings the priority back to 0, so any message can follow.
  statusMessage = {};
  LabelInfo.colour = kButtonFace;
  LabelInfo.text.clear();
  LabelCreateList.visible = false;
}

void TForm1::TickStatus() {
  // A message whose count runs out is cleared at priority 100, which is above every timed priority
  // shown here.
  if (statusMessage.ticks > 0 && --statusMessage.ticks == 0) ClearStatus(100);
}

void TForm1::ShowProgress(int overall, int phase) {
  LabelInfo1.text.clear();
  // Both bars use a scale from 0 to 1000, and showing them clears any prompt in LabelInfo1, which
  // shares their space.
  for (Control* bar : {&ProgressBarPart, &ProgressBarTotal}) {
    bar->minimum = 0;
    bar->maximum = 1000;
    bar->visible = true;
  }
  ProgressBarPart.position = overall;
  ProgressBarTotal.position = phase;
}

void TForm1::HideProgress() {
  ProgressBarTotal.visible = false;
  ProgressBarPart.visible = false;
  LabelInfo1.text.clear();
}

void TForm1::ShowPrompt(const std::string& text) {
  ProgressBarTotal.visible = false;
  ProgressBarPart.visible = false;
  LabelInfo1.text = text;
}

// ---------------------------------------------------------------- connection

void TForm1::Connect(const Control* sender) {
  // Connect toggles the link: with a worker running it disconnects, and otherwise it opens the
  // port.
  if (channel.WorkerRunning()) {
    if (channel.jobActive.load() &&
        AskUser(kDisconnectQuestion, kCheckCaption, kAskYesNo | kAskIconWarning) != kAnswerYes) {
      return;
    }
    // When the port fails to close, the link stays up and the channel's error shows in red for 160
    // ticks at priority 20.
    if (channel.ClosePort() != 0) {
      ShowStatus(channel.errorText, kRed, 160, 20);
      return;
    }
    // This runs after the worker has stopped, as the unfinished-upload record requires.
    KeepRecordOfUnfinishedUpload();
    if (sender) ClearStatus(100);
    SyncHead();
    RefreshDisplay();
    // autoMode 1 becomes 2 on disconnect and 2 becomes 1 again on connect, while 0 stays 0.
    if (autoMode != 0) autoMode = 2;
    NotifyPortUsers(comPort, kPortFreed);
    ComboBoxComPort.enabled = true;
    // The worker has ended and the window's copy of the head stays as it is
    // until the next one runs: mark it unread.
    shown_.hwTableState = -1;
    uploadState = 0;
    downloadState = 0;
    return;
  }
  ClearStatus(100);
  // When the port will not open at 57600 baud, other programs are asked to free it, and after 800
  // ms there is one more try.
  if (ports_.Open(channel, comPort, 57600) != 0) {
    NotifyPortUsers(comPort, kPortFreeRequest);
    channel.Sleep(800);
    if (ports_.Open(channel, comPort, 57600) != 0) {
      ShowStatus(channel.errorText, kRed, 160, 20);
      return;
    }
  }
  // A worker that fails to start would leave the port held, so the port is closed again.
  if (channel.StartWorker() != 0) {
    channel.ClosePort();
    ShowStatus(text::kInternalError, kRed, 160, 20);
    return;
  }
  ClearStatus(100);
  RefreshDisplay();
  if (autoMode != 0) autoMode = 1;
  // The port choice stays locked while connected, because ComChange would otherwise change comPort
  // under an open link.
  ComboBoxComPort.enabled = false;
}

void TForm1::NotifyPortUsers(int port, int code) {
  ui_.PostPortMessage(port, code);
}

void TForm1::PortMessage(int wParam, int lParam) {
  if (lParam != kCalibrationMessage) return;
  // A zero calibration value cannot be requested, since LinkTick reads 0 as nothing pending.
  // Connect opens the link when it is closed, and the value is written once the head is read.
  pendingCalibration = wParam;
  Connect(nullptr);
}

void TForm1::HotKey(int id) {
  // Only the low 16 bits of the id are compared with kHotKeyId.
  if ((id & 0xFFFF) == kHotKeyId) Upload(nullptr);
}

void TForm1::ComChange() {
  const int i = ComboBoxComPort.itemIndex;
  // An index of -1, given when the list is empty, or any index past the end leaves comPort as it
  // is.
  if (i >= 0 && i < static_cast<int>(ComboBoxComPort.items.size())) {
    comPort = ComboBoxComPort.items[static_cast<size_t>(i)].number;
  }
}

void TForm1::CheckBoxAutoDisconnectClick() {
  autoDisconnect = CheckBoxAutoDisconnect.checked ? 1 : 0;
}

void TForm1::CheckBoxUploadClick() {
  autoUpload = CheckBoxAutoUpload.checked ? 1 : 0;
}

bool TForm1::ScanPorts() {
  // Ports 0 to 255 are marked and other numbers are dropped. When listing fails, every port counts
  // as present. The return value tells whether anything changed since the last scan.
  std::array<uint8_t, 256> flags{};
  if (const std::optional<std::vector<int>> numbers = ports_.ListPorts()) {
    for (int n : *numbers) {
      if (n >= 0 && n <= 255) flags[static_cast<size_t>(n)] = 1;
    }
  } else {
    flags.fill(1);
  }
  const bool changed = flags != portPresent;
  portPresent = flags;
  return changed;
}

void TForm1::RebuildPortList() {
  ComboBoxComPort.items.clear();
  char text[32];
  // COM1 to COM255 are listed. An absent port is listed only when it is the selected one, shown as
  // "(COM3-n/a)", and port 0 never appears.
  for (int n = 1; n <= 255; ++n) {
    const bool present = portPresent[static_cast<size_t>(n)] != 0;
    if (!present && n != comPort) continue;
    std::snprintf(text, sizeof text, present ? "COM%i" : "(COM%i-n/a)", n);
    ComboBoxComPort.items.push_back({text, n});
  }
  const bool selectedPresent =
      comPort >= 0 && comPort <= 255 && portPresent[static_cast<size_t>(comPort)] != 0;
  // When the selected port has gone while connected, the link is closed before the warning, which
  // has priority 10.
  if (!selectedPresent && channel.WorkerRunning()) {
    Connect(nullptr);
    ShowStatus("COM port dismounted", kRed, 80, 10);
  }
  // The selection goes to comPort's entry, to the first entry when comPort has none, and to -1
  // when the list is empty.
  ComboBoxComPort.itemIndex = ComboBoxComPort.items.empty() ? -1 : 0;
  for (size_t i = 0; i < ComboBoxComPort.items.size(); ++i) {
    if (ComboBoxComPort.items[i].number == comPort) ComboBoxComPort.itemIndex = static_cast<int>(i);
  }
}

}  // namespace sparvane
