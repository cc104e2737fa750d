// TForm1: the operator window as plain C++. Its controls are records (control.h)
// that the view mirrors; its handlers and the 50 ms tick decide everything the
// window does. It owns the channel and reaches a person and the desktop only
// through UiPort, the serial ports only through PortSystem and the channel.
// Everything here runs on the window's thread; the channel's worker runs beside it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/own_executable.h"
#include "channel/bla_chan.h"
#include "jobs/job_table.h"
#include "records/upload_outcome.h"
#include "window/auto_detect.h"
#include "window/control.h"
#include "window/port_system.h"
#include "window/ui_port.h"

namespace sparvane {

class TForm1 {
 public:
  // args: the command-line arguments after the program's name.
  TForm1(UiPort& ui, PortSystem& ports, std::vector<std::string> args = {},
         std::string exePath = OwnExecutablePath());
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // ---- Components (design values; CreateForm lays them out by mode).
  Control LabelPSWD, EditFile, ButtonSetFile, ButtonSetFileExe, ButtonUpload;
  Control ComboBoxComPort, ButtonConnect, ButtonAuto;
  Control CheckBoxAutoDisconnect, CheckBoxAutoUpload;
  Control ButtonSpecial, ButtonDownload, ButtonSpecTunnel;
  Control LabelInfo, LabelInfo1, ProgressBarTotal, ProgressBarPart;
  Control Label1, Label2, Label3, Label4, Bevel1, Bevel2, Bevel3, Bevel4;
  Control LabelCreateList, GroupHW, GroupSet;
  Control EditProcessor, EditCustomer, EditHWKey, EditBLlen, EditBLver;
  Control LabelSetInfo, EditBoot, EditSN, EditLastProg, EditVerHex, EditNote;
  Control ButtonLD, ButtonST, EditSTLDadr, EditSTLDdat, LabelSTLD1, LabelSTLD2;
  Control ButtonER, ButtonEW, EditEEfrom, EditEEto, LabelEE1, LabelEEinfo;

  // The window itself: title, position and client size.
  std::string caption;
  int formLeft = 100;
  int formTop = 100;
  int clientWidth = 862;
  int clientHeight = 441;

  // ---- Members.
  CBLAchan channel{DefaultJobTable()};
  std::string firmwarePath;
  int pendingCalibration = 0;
  int windowReady = 0;
  int comPort = 1;
  std::array<uint8_t, 256> portPresent{};
  int lastLinkState = -1;
  std::array<uint8_t, 8> noteSerial{};
  struct StatusMessage {
    std::string text;
    Colour colour = kButtonFace;
    int ticks = 0;
    int priority = 0;
  } statusMessage;
  int testLevel = 0;
  int autoMode = 0;
  int autoDetectDone = 0;
  int shareUnreachable = 0;
  std::string detectedPath;
  int autoDisconnect = 0;
  int autoUpload = 0;
  int justProgrammed = 0;
  int disconnectPending = 0;
  int tick = 0;
  int requestTick = 0;
  int uploadState = 0;
  int downloadState = 0;
  int modalOpen = 0;
  int stldFlashTicks = 0;
  int compactHeight = 0;
  int fullHeight = 0;
  int normalWidth = 0;
  int updaterHeight = 0;
  // The note the next upload writes, as the note field fills it; it goes to the
  // worker with the upload request.
  std::array<uint8_t, kNoteSize> noteToWrite{};
  // The path SaveDialog1 holds; the download name is built from it.
  std::string saveDialog1Path;
  // Automatic mode's search; its root is FirmwareRoot of the settings.
  AutoDetector detector{""};

  // ---- Start and end.
  // Runs once before the first tick. A value: the program ends with that exit code.
  std::optional<int> CreateForm();
  // False when the operator keeps the window open.
  bool CloseForm();

  // ---- The tick and the display.
  void Timer1Timer();
  void RefreshDisplay();
  void RefreshServiceControls();

  // ---- Handlers. A null sender is an internal call.
  void Connect(const Control* sender);
  void Upload(const Control* sender);
  void SetFile(const Control* sender);
  void CheckBeforeUpload();
  void ComChange();
  void ChangeEdit();
  void OnNoteChange();
  // Service commands (a service level only).
  void Download(const Control* sender);
  void ButtonLDClick(const Control* sender);
  void ButtonSTClick(const Control* sender);
  void ButtonERClick(const Control* sender);
  void ButtonEWClick(const Control* sender);
  void ButtonSpecClick(const Control* sender);
  void CheckBoxAutoDisconnectClick();
  void CheckBoxUploadClick();
  // Automatic mode: a null sender only applies autoMode, a click toggles it.
  void Automat(const Control* sender);
  void AutoDetect();
  // ButtonSpecial and "/UPLOADER_CREATE".
  void CreateUpdaterClick(const Control* sender);
  // The hot key (DefaultHandler) and the port message (Dispatch).
  void HotKey(int id);
  void PortMessage(int wParam, int lParam);
  // The view's change events of the two edits: new text, then the handler.
  void SetEditFileText(const std::string& text);
  void SetEditNoteText(const std::string& text);

  // ---- Status line, progress and prompt.
  void ShowStatus(const std::string& text, Colour colour, int ticks, int priority);
  void ClearStatus(int priority);
  void TickStatus();
  void ShowProgress(int overall, int phase);
  void HideProgress();
  void ShowPrompt(const std::string& text);

  // ---- Ports.
  bool ScanPorts();
  void RebuildPortList();
  void NotifyPortUsers(int port, int code);

  int AskUser(const std::string& text, const std::string& caption, int style);
  // The name the download is stored under (from saveDialog1Path).
  std::string DownloadFileName() const;
  // The head as the window saw it last while the worker left it alone.
  const DeviceHead& ShownHead() const { return shown_; }

  static constexpr int kHotKeyId = 0xB005;
  static constexpr int kHotKeyF11 = 0x7A;
  static constexpr int kPortMessage = 0x8309;
  static constexpr int kPortFreeRequest = 0x7FFFFFA2;
  static constexpr int kPortFreed = 0x7FFFFFA4;
  static constexpr int kCalibrationMessage = 0x7FFFFFB0;

 private:
  void LayoutForMode();
  void LinkTick();
  void LinkStateEntered(int state);
  void RunningJobDisplay();
  void IdleDisplay();
  // A job has ended and its end was not handled yet.
  bool FinishedJobWaiting() const;
  void TakeFinishedJob();
  void FinishedJob(int code);
  void RefreshHead();
  void SetClientHeight(int height);
  void SyncHead();
  std::string UploadFile() const;
  // The programming record of the upload attempt that began at uploadStartMs_.
  void KeepUploadRecord(UploadOutcome kind, const std::string& text);
  // The record of an upload whose end the window did not handle, as the
  // stopped channel left it; called once the worker is gone.
  void KeepRecordOfUnfinishedUpload();
  std::string ExeDir() const;

  UiPort& ui_;
  PortSystem& ports_;
  std::vector<std::string> args_;
  std::string exePath_;
  DeviceHead shown_;
  int64_t uploadStartMs_ = 0;
  // An upload was requested and its record is still to be kept.
  bool uploadUnrecorded_ = false;
  bool closeRequested_ = false;
};

}  // namespace sparvane
