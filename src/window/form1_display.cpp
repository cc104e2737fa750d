// TForm1's display refresh: the link state and its entry actions, the running
// and the finished job, the device fields and the service controls.
#include <algorithm>

#include "files/startup_state.h"
#include "jobs/eeprom_jobs.h"
#include "jobs/upload_job.h"
#include "window/form1.h"
#include "window/head_text.h"
#include "window/status_texts.h"

namespace sparvane {

namespace {

// Refreshes the main window from the channel on each RefreshDisplay call. The link is classed as 0
// when no worker runs, 1 when a worker runs without a connection, and 2 when connected, and each
// change of class runs LinkStateEntered once. While connected, a running job shows progress and
// disables the job buttons, and an idle link re-enables them and takes any finished job.
// TakeFinishedJob clears jobCode before FinishedJob handles the result, so each result is handled
// once. RefreshHead then fills the device fields from shown_, and RefreshServiceControls shows
// service controls only in run mode 0 with a nonzero test level.
Colour ToneColour(StatusTone tone) {
  switch (tone) {
    case StatusTone::kGood:
      return kGreen;
    case StatusTone::kWarning:
      return kYellow;
    case StatusTone::kError:
      return kRed;
    case StatusTone::kPlain:
      break;
  }
  // kPlain, and any value outside the four cases, falls back to the button face colour.
  return kButtonFace;
}

}  // namespace

void TForm1::SetClientHeight(int height) {
  // Skips the resize when nothing changes, since a running download asks for the full height on
  // every refresh.
  if (clientHeight == height) return;
  clientHeight = height;
  ui_.SetClientSize(clientWidth, clientHeight);
}

void TForm1::RefreshDisplay() {
  SyncHead();
  // For example, a running worker without a connection gives 1.
  const int state = !channel.WorkerRunning() ? 0 : channel.connected.load() ? 2 : 1;
  if (state != lastLinkState) {
    LinkStateEntered(state);
    lastLinkState = state;
  }
  if (state == 2) {
    if (channel.jobActive.load())
      RunningJobDisplay();
    else
      IdleDisplay();
  } else if (state == 1) {
    // A job the lost link ended is told now, not once the unit is back: the
    // operator may never bring it back.
    TakeFinishedJob();
  }
  RefreshHead();
}

void TForm1::LinkStateEntered(int state) {
  // Run mode 0 is the normal window. In the other modes ButtonUpload doubles as the disconnect
  // button while a worker runs, matching Upload, which then calls Connect.
  const int mode = Startup().runMode;
  const bool normal = mode == 0;
  if (state != 0) {
    ButtonConnect.text = "Disconnect";
    if (!normal) ButtonUpload.text = "Disconnect";
    // The step labels are greyed for states 1 and 2, and entering state 0 turns them black again.
    for (Control* c : {&Label1, &Label2, &Label3, &Label4}) c->fontColour = kGrey;
  }
  switch (state) {
    case 0:
      ButtonConnect.text = "Connect";
      if (mode == 1) ButtonUpload.text = "Upload";
      if (mode == 2) {
        ButtonUpload.text = "Test";
        Label3.text = "3)Press Test button";
        LabelInfo.top = Label4.top + 30;
        LabelInfo.text.clear();
        LabelInfo.visible = true;
      }
      ButtonSpecial.enabled = true;
      HideProgress();
      if (normal) SetClientHeight(compactHeight);
      ButtonDownload.enabled = true;
      ButtonUpload.enabled = true;
      RefreshServiceControls();
      for (Control* c : {&Label1, &Label2, &Label3, &Label4}) c->fontColour = kBlack;
      break;
    case 1:
      ShowPrompt(text::kPowerCycle);
      ShowStatus("Waiting for connection...", kButtonFace, 0, 10);
      if (normal) SetClientHeight(compactHeight);
      ButtonDownload.enabled = true;
      ButtonUpload.enabled = true;
      RefreshServiceControls();
      break;
    default:
      HideProgress();
      ClearStatus(10);
      if (normal) SetClientHeight(compactHeight);
      // Forgets the serial the note field was loaded for, so RefreshHead compares the next unit's
      // serial against a cleared value.
      noteSerial.fill(0);
      break;
  }
}

void TForm1::RunningJobDisplay() {
  int overall = 0, phase = 0;
  channel.GetProgress(&overall, &phase);
  ShowProgress(overall, phase);
  ShowStatus(channel.statusText.load(), kButtonFace, 0, 9);
  ButtonSpecial.enabled = false;
  ButtonDownload.enabled = false;
  ButtonUpload.enabled = false;
  // Only a running download grows the window to its full height.
  if (channel.jobCode.load() == JOB_DNLOAD) SetClientHeight(fullHeight);
  RefreshServiceControls();
}

void TForm1::IdleDisplay() {
  ButtonSpecial.enabled = true;
  HideProgress();
  ButtonDownload.enabled = true;
  ButtonUpload.enabled = true;
  RefreshServiceControls();
  TakeFinishedJob();
}

bool TForm1::FinishedJobWaiting() const {
  const int code = channel.jobCode.load();
  // A job counts as finished when its code is still set after jobActive drops. JOB_WRDIRECT and
  // JOB_TEST results are never taken here.
  return !channel.jobActive.load() && code != 0 && code != JOB_WRDIRECT && code != JOB_TEST;
}

void TForm1::TakeFinishedJob() {
  if (!FinishedJobWaiting()) return;
  const int code = channel.jobCode.load();
  // Back to 0 before the handling, which may request the next job.
  channel.jobCode.store(0);
  FinishedJob(code);
}

void TForm1::FinishedJob(int code) {
  const bool normal = Startup().runMode == 0;
  // Any failure kind other than kNone counts as failed, whatever the job code.
  const bool failed = channel.failureKind != FailureKind::kNone;
  if (code == JOB_RDHEAD) {
    if (failed) {
      ShowStatus(channel.errorText, kRed, 80, 20);
      if (normal) SetClientHeight(compactHeight);
      return;
    }
    // The head read that follows a programming job leaves that job's success lines in place
    // instead of adding the connected lines.
    if (!justProgrammed) {
      RefreshServiceControls();
      // The first line is "Ignition connected" in every mode but the fuse tester's.
      for (const StatusLine& line : ConnectedStatus(shown_, Startup().runMode)) {
        ShowStatus(line.text, ToneColour(line.tone), 0, 10);
      }
    }
    justProgrammed = 0;
    if (normal) SetClientHeight(fullHeight);
    return;
  }
  // Any other job code ends here without a status.
  if (code != JOB_UPLOAD && code != JOB_DNLOAD && code != JOB_EERD && code != JOB_EEWR) return;
  if (code == JOB_UPLOAD) {
    // Re-syncs first so that the record describes the head as last read.
    SyncHead();
    KeepUploadRecord(OutcomeOfJob(channel.failureKind),
                     failed ? channel.errorText : text::kHexUploaded);
  }
  if (failed) {
    ShowStatus(channel.errorText, kRed, 200, 11);
    // A firmware file that would not load: the parser's message, with its line.
    if (code == JOB_UPLOAD && channel.failureKind == FailureKind::kFile) {
      AskUser(channel.resultDetail, "Error", kAskOk | kAskIconError);
    }
    return;
  }
  bool readHead = true;
  switch (code) {
    case JOB_UPLOAD:
      ShowStatus(text::kHexUploaded, kGreen, 200, 10);
      // A locked unit is marked for disconnection. An unlocked one only gets the not-locked
      // warning.
      if (shown_.locked)
        disconnectPending = 1;
      else
        ShowStatus(text::kNotLocked, kYellow, 0, 10);
      uploadState = 0;
      // Outside run mode 0, no head is re-read after an upload or an EEPROM write.
      readHead = normal;
      break;
    case JOB_DNLOAD:
      ShowStatus(text::kHexStored, kGreen, 80, 10);
      downloadState = 0;
      break;
    case JOB_EERD:
      ShowStatus(text::kEepromStored, kGreen, 80, 10);
      downloadState = 0;
      break;
    // Only JOB_EEWR reaches this branch, because of the code filter above.
    default:
      ShowStatus(text::kEepromUploaded, kGreen, 200, 10);
      uploadState = 0;
      readHead = normal;
      break;
  }
  justProgrammed = 1;
  // With the link down the head is read once it is back (LinkTick): a request
  // now would wait there and pass for one the worker never took up.
  if (readHead && lastLinkState == 2) channel.RequestReadHead();
  requestTick = tick;
}

void TForm1::RefreshHead() {
  const HeadTexts t = MakeHeadTexts(shown_);
  // Any hwTableState other than 0 blanks the hardware fields and hides the tunnel button.
  if (shown_.hwTableState != 0) {
    for (Control* c : {&EditProcessor, &EditCustomer, &EditHWKey, &EditBLlen, &EditBLver}) {
      c->text.clear();
    }
    ButtonSpecTunnel.visible = false;
  } else {
    EditProcessor.text = t.processor;
    EditCustomer.text = t.customer;
    EditHWKey.text = t.hwKey;
    EditBLlen.text = t.blLength;
    EditBLver.text = t.blVersion;
    EditBLlen.colour = t.viaTunnel ? kGreen : kButtonFace;
    EditBLver.colour = t.highSpeed ? kSkyBlue : kButtonFace;
    ButtonSpecTunnel.visible = !t.tunnelButton.empty();
    if (!t.tunnelButton.empty()) ButtonSpecTunnel.text = t.tunnelButton;
  }
  LabelSetInfo.text = t.verdict;
  Control* firmwareFields[] = {&EditBoot, &EditSN, &EditLastProg, &EditVerHex, &EditNote};
  for (Control* c : firmwareFields) c->visible = t.firmwareShown;
  if (!t.firmwareShown) return;
  EditBoot.text = t.boot;
  EditSN.text = t.serial;
  EditLastProg.text = t.lastProg;
  EditVerHex.text = t.verHex;
  // Only a change of serial reloads the note field, so an edit the operator made survives
  // refreshes for the same unit.
  std::array<uint8_t, 8> serial;
  std::copy_n(&shown_.info[INFO_SERIAL_NUMBER], serial.size(), serial.begin());
  if (serial != noteSerial) {
    EditNote.readOnly = false;
    noteSerial = serial;
    SetEditNoteText(t.note);
  }
  // The field stays silver while its text, cut as OnNoteChange cuts it, equals the unit's note,
  // and turns white once edited.
  EditNote.colour = EditNote.text.substr(0, 8190) == t.note ? kSilver : kWhite;
}

void TForm1::SetEditNoteText(const std::string& text) {
  EditNote.text = text;
  // Going through OnNoteChange keeps noteToWrite in step with the field when code sets the text.
  OnNoteChange();
}

void TForm1::OnNoteChange() {
  // noteToWrite is what CheckBeforeUpload sends with an upload request.
  SetNoteToWrite(noteToWrite, std::string_view(EditNote.text).substr(0, 8190));
}

void TForm1::RefreshServiceControls() {
  Control* service[] = {&ButtonDownload, &ButtonLD,   &ButtonST,    &EditSTLDadr,
                        &LabelSTLD2,     &LabelSTLD1, &EditSTLDdat, &ButtonAuto,
                        &ButtonER,       &ButtonEW,   &EditEEfrom,  &CheckBoxAutoUpload,
                        &EditEEto,       &LabelEE1,   &LabelEEinfo};
  // Outside run mode 0, or at test level 0, all service controls are hidden and automatic mode is
  // forced off.
  if (Startup().runMode != 0 || testLevel == 0) {
    for (Control* c : service) c->visible = false;
    autoMode = 0;
    return;
  }
  SyncHead();
  const EepromService s = EepromServiceOf(shown_, channel.connected.load() != 0);
  const bool loadStore = (s.serviceFlags & kServiceLoadStore) != 0;
  for (Control* c : {&ButtonLD, &ButtonST, &EditSTLDadr, &EditSTLDdat}) c->enabled = loadStore;
  LabelSTLD1.fontColour = LabelSTLD2.fontColour = loadStore ? kBlack : kGrey;
  // Any EEPROM kind not listed below shows "unkn.".
  const char* bus = "unkn.";
  switch (s.eepromKind) {
    case kEepromTwoWireMask3:
    case kEepromTwoWireMask30:
      bus = "TWI";
      break;
    case kEepromSerialPeripheral:
      bus = "SPI";
      break;
    case kEepromDirect:
      bus = "direct";
      break;
    default:
      break;
  }
  // Whole kilobytes rounded down: for example, 4096 bytes of a two-wire kind show "EE:4kB (TWI)".
  // The text is set even when the label is hidden.
  LabelEEinfo.text = "EE:" + std::to_string(s.eepromSize / 1024) + "kB (" + bus + ")";
  const bool eeprom = (s.serviceFlags & kServiceEeprom) != 0;
  LabelEEinfo.visible = eeprom;
  for (Control* c : {&ButtonER, &ButtonEW, &EditEEfrom, &EditEEto}) c->enabled = eeprom;
  LabelEE1.fontColour = eeprom ? kBlack : kGrey;
}

}  // namespace sparvane
