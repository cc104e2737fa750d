// Finding the bootloader, keeping the link alive, changing the baud rate.
#include <cstdio>

#include "channel/bla_chan.h"
#include "channel/traffic_log.h"

namespace sparvane {

namespace {

constexpr int kPollsPerAttempt = 1000;

bool LinkAnswered(int rc) {
  return rc == FRAME_OK || rc == FRAME_ACK_INDEX;
}

}  // namespace

void CBLAchan::TryConnect() {
  SetReadTimeout(1);
  uint8_t b = 0;
  if (ReadByte(b)) {
    // Something speaks: drain it; a starting bootloader ends with its announcement.
    SetReadTimeout(0);
    uint8_t last = b;
    while (ReadByte(b)) last = b;
    if (last != frame::kAnnounceByte) return;
    WriteByte(frame::kProbeByte);
    Sleep(1);
    // The probe's acknowledge must be gone before the NOP, or the NOP would be
    // judged by it. USB adapters and pseudo-terminals can hold it back for some
    // milliseconds, so wait for it a little before draining.
    SetReadTimeout(timing::kProbeAnswerMs);
    if (ReadByte(b)) {
      SetReadTimeout(0);
      while (ReadByte(b)) {
      }
    }
    SetReadTimeout(timing::kShortAnswerMs);
    int rc = SendCmd(frame::NOP);
    if (LinkAnswered(rc) && expectedIndex == 1) {
      SetReadTimeout(timing::kLinkTimeoutMs);
      LogText("conected after Begin");
      connected.store(1, std::memory_order_release);  // last: publishes the link state
      Sleep(5);
    }
    return;
  }

  ++idleTicks;
  if (idleTicks < kPollsPerAttempt || idleTicks % kPollsPerAttempt != 0) return;
  auto attempt = [this](const char* text) {
    if (ProbeLink(true) != 0) return false;
    Sleep(1);
    if (!LinkAnswered(SendCmd(frame::NOP))) return false;
    SetReadTimeout(timing::kLinkTimeoutMs);
    LogText(text);
    connected.store(1, std::memory_order_release);
    Sleep(5);
    return true;
  };
  if (attempt("reconected LO speed")) return;
  ChangeSpeed(129);
  Sleep(1);
  if (attempt("reconected HI speed")) return;
  ChangeSpeed(128);
}

int CBLAchan::ProbeLink(bool lenient) {
  int remembered = expectedIndex;
  LogText("  [CHECK]");
  const char* pardon[2] = {"{TryCon pardon E=%02x oBLI=%i CBLI=%i}",
                           "{TryCon repeat pardon E=%02x oBLI=%i CBLI=%i}"};
  for (int round = 0; round < 2; ++round) {
    WriteByte(frame::kProbeByte);
    int rc = ReadAck();
    bool accepted =
        rc == FRAME_OK || (rc == FRAME_ACK_INDEX && (expectedIndex == remembered || lenient));
    if (accepted) {
      if (rc != FRAME_OK) {
        char text[80];
        std::snprintf(text, sizeof text, pardon[round], rc, remembered, expectedIndex);
        LogText(text);
      }
      LogNewLine();
      return 0;
    }
  }
  LogNewLine();
  return 1;
}

void CBLAchan::TestLink() {
  for (int i = 0; i < 2; ++i) {
    if (ProbeLink(false) == 0) return;
    Sleep(5);
  }
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    if (jobActive.load(std::memory_order_acquire)) {
      LogText("--Test con=ERROR, JOB interrupted\n");
      SetOutcome(-1, FailureKind::kCommunication);
      jobActive.store(0, std::memory_order_release);
    } else {
      LogText("--Test con=ERROR\n");
    }
  }
  ResetLink();
}

int CBLAchan::ChangeSpeed(int code) {
  if (code < 128) SendCmd8(frame::SET_SPEED, static_cast<uint32_t>(code) & 0xFF);
  int baud = frame::BaudOfSpeedCode(code);
  char text[40];
  std::snprintf(text, sizeof text, "<SET NEW SPEED %i>", baud);
  LogText(text);
  if (!port_) return 0;
  port_->PurgeRx();
  port_->Close();
  // A failed reopen leaves errorText set and the link down until the
  // reconnect cycle opens the port again.
  OpenPortDevice(portDevice, baud);
  return 0;
}

}  // namespace sparvane
