// TForm1's automatic mode (the switch and the detection per identification)
// and the special updater's creation from the window.
#include "files/startup_state.h"
#include "window/create_updater.h"
#include "window/form1.h"
#include "window/status_texts.h"
#include "window/upload_checks.h"

namespace sparvane {

// Switches the window between manual and automatic firmware choice, picks the firmware for the
// connected unit in automatic mode, and builds a special updater from the chosen file. Automat
// restyles the file field and, on entering automatic mode, clears any earlier detection and runs
// AutoDetect. On leaving it, a detected path is kept as the manual choice. AutoDetect runs at most
// once per identification: autoDetectDone is set after a detection and goes back to 0 whenever
// identification is lost or automatic mode is left.
void TForm1::Automat(const Control* sender) {
  // With a null sender the current mode is only applied again, not flipped.
  if (sender) autoMode = autoMode == 0 ? 1 : 0;
  if (autoMode != 0) {
    ButtonAuto.fontSize = 15;
    EditFile.colour = kCyan;
    EditFile.readOnly = true;
    ButtonSetFile.enabled = false;
    detectedPath.clear();
    AutoDetect();
    return;
  }
  ButtonAuto.fontSize = 8;
  EditFile.colour = kWhite;
  EditFile.readOnly = false;
  ButtonSetFile.enabled = true;
  autoDetectDone = 0;
  // A file the detector found becomes the manual choice, so the path shown in the field is kept.
  if (!detectedPath.empty()) {
    firmwarePath = detectedPath;
    detectedPath.clear();
  }
  SetEditFileText(firmwarePath);
}

void TForm1::AutoDetect() {
  if (autoMode == 0) return;
  SyncHead();
  // Identification needs a running worker, a live link, and both head states other than -1.
  const bool identified = channel.WorkerRunning() && channel.connected.load() &&
                          shown_.hwTableState != -1 && shown_.firmwareState != -1;
  if (!identified) {
    detectedPath.clear();
    EditFile.text = kAutoDetectRunning;
    autoDetectDone = 0;
    return;
  }
  // Detection runs once per identification and never while a download is pending.
  if (autoDetectDone != 0 || downloadState != 0) return;
  const AutoDetection d = detector.Detect(shown_, autoUpload != 0, [&](const std::string& t) {
    AskUser(t, kCheckCaption, kAskOk | kAskIconWarning);
  });
  // A busy detector leaves autoDetectDone at 0, so a later call tries again.
  if (d.busy) return;
  if (d.editFile) {
    EditFile.text = *d.editFile;
    detectedPath = d.detectedPath;
  }
  shareUnreachable = detector.ShareUnreachable() ? 1 : 0;
  autoDetectDone = 1;
  // Setting uploadState to 1 is the same request that the Upload button makes.
  if (d.uploadWanted) uploadState = 1;
}

void TForm1::CreateUpdaterClick(const Control*) {
  ClearStatus(100);
  const UpdaterOutcome o = CreateUpdater({.program = exePath_,
                                          .buildMark = Startup().buildMark,
                                          .firmware = autoMode ? EditFile.text : firmwarePath});
  if (!o.box.empty()) {
    AskUser(o.box, kUpdaterBoxCaption, kUpdaterBoxStyle);
  } else {
    ShowStatus(o.status, o.created ? kGreen : kRed, 0, 80);
  }
  if (o.created) {
    LabelCreateList.text = o.acceptedKeys;
    LabelCreateList.visible = true;
  }
}

}  // namespace sparvane
