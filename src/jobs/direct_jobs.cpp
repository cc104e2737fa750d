#include "jobs/direct_jobs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "channel/traffic_log.h"
#include "jobs/read_head.h"

namespace sparvane {

namespace {

using frame::SND_SPEC;

// Until a head read has laid out the memory map, the protected range is that of
// an earlier unit, or none.
bool HeadKnown(const DeviceHead& h) {
  return h.commandSetLevel >= 0 && h.pageSize > 0;
}

// The last address + 1 that a write may reach; on Atmel the HwTable lies in the
// 256 bytes behind flashSize.
int FlashEnd(const DeviceHead& h) {
  return h.family == FAMILY_ATMEL ? h.flashSize + 256 : h.flashSize;
}

void Drain(CBLAchan& ch) {
  uint8_t b = 0;
  while (ch.ReadByte(b)) {
  }
}

void OpenTunnel(CBLAchan& ch) {
  ch.SendCmd8(SND_SPEC, frame::SPEC_TUNNEL_OPEN);
  ch.SendCmd8(SND_SPEC, frame::SPEC_TUNNEL_THROUGH);
  LogText("PH1");
  ch.SetReadTimeout(0);
  ch.Sleep(250);
  LogText("PH2");
  Drain(ch);
  LogText("PH3");
  ch.Sleep(230);
  Drain(ch);
  LogText("PH4");
  // The unit behind the tunnel announces itself when its bootloader starts.
  for (int attempt = 0; attempt < 200; ++attempt) {
    ch.Sleep(1);
    uint8_t b = 0;
    if (ch.ReadByte(b) && b == frame::kAnnounceByte) {
      char text[16];
      std::snprintf(text, sizeof text, "PH5/%i", attempt);
      LogText(text);
      break;
    }
  }
  LogText("PH6");
  Drain(ch);
  LogText("PH7");
  ch.SetReadTimeout(timing::kProbeAnswerMs);
  ch.ProbeLink(true);
  ch.SetReadTimeout(timing::kShortAnswerMs);
  LogText("PH8");
  ch.TryConnect();
  LogText("PH9");
  ch.SetReadTimeout(timing::kShortAnswerMs);
}

void CloseTunnel(CBLAchan& ch) {
  if (!ch.head.closeSequence) return;
  ch.SendCmd(frame::RESET);
  ch.SendCmd8(SND_SPEC, frame::SPEC_TUNNEL_CLOSE);
  ch.Sleep(1);
  {
    ScopedReadTimeout drain(ch, 0);
    Drain(ch);
  }
  ch.SendCmd8(SND_SPEC, frame::SPEC_TUNNEL_CLOSED);
}

}  // namespace

int WriteDirectJob(CBLAchan& ch) {
  const DeviceHead& h = ch.head;
  const auto& p = ch.jobParams;
  const int start = p.blockStart;
  const int64_t end = int64_t{start} + p.blockLength;
  if (!HeadKnown(h)) {
    ch.traceText = "<head not read>";
    return 1;
  }
  if (int rc = ch.SendCmd8(SND_SPEC, frame::SPEC_BEFORE_WRITE); rc != 0) return rc;
  if (p.blockLength <= 0) return 0;
  if (!(h.protectedStart >= end || start > h.protectedEnd)) return 0;
  if (start < 0 || end > FlashEnd(h)) {
    char text[64];
    std::snprintf(text, sizeof text, "<0x%05x-0x%05llx outside the flash>", start,
                  static_cast<long long>(end - 1));
    ch.traceText = text;
    return 1;
  }
  // One page at a time: a write runs into the page buffer only.
  std::optional<ScopedReadTimeout> pageTimeout;
  if (h.family == FAMILY_SH2) pageTimeout.emplace(ch, timing::kSh2PageTimeoutMs);
  for (int a = start; a < end;) {
    const int n = static_cast<int>(std::min<int64_t>(end, (a / h.pageSize + 1) * h.pageSize)) - a;
    if (ch.PatchPage(a, p.directData + (a - start), n) != 0) return 1;
    a += n;
  }
  return 0;
}

int TestJob(CBLAchan& ch) {
  const int mode = ch.jobParams.jobValue;
  char text[24];
  std::snprintf(text, sizeof text, "  {TEST%i}", mode);
  LogText(text);
  LogNewLine();
  if (mode == 0) {
    OpenTunnel(ch);
  } else if (mode == 255) {
    CloseTunnel(ch);
  } else {
    return 0;
  }
  // The link now runs a different path: read the head of whoever answers, in
  // the same request.
  ch.GoToStep(kReadHeadStep);
  ch.jobCode.store(JOB_RDHEAD);
  return 0;
}

}  // namespace sparvane
