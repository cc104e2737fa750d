#include "jobs/eeprom_jobs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/replacement_file.h"
#include "jobs/job_texts.h"
#include "jobs/read_head.h"
#include "jobs/service_table.h"

namespace sparvane {

namespace {

constexpr uint8_t kBusAddress = 0xA0;  // 24-series EEPROM, write; | 1 reads
constexpr uint8_t kBitRate = 12;
constexpr int kEepromPage = 64;
constexpr int kDirectReadBlock = 32;

// TWCR values: enable with interrupt flag cleared, plus start, stop, acknowledge.
constexpr uint8_t kStart = 0xE4;
constexpr uint8_t kSend = 0x84;
constexpr uint8_t kReceiveAck = 0xC4;
constexpr uint8_t kStopAck = 0xD4;
constexpr uint8_t kStop = 0x94;

int Chip(const DeviceHead& h) {
  return h.family == FAMILY_ATMEL ? h.processorType : h.processorType * 256 + h.deviceId;
}

// The EEPROM on the far side of the processor's two-wire peripheral, driven
// register by register with the bootloader's byte commands. Each access that
// fails marks the transfer failed and skips the rest, so the step counts it as
// a communication failure; the retry begins the bus transaction afresh.
class TwoWire {
 public:
  TwoWire(CBLAchan& ch, const TwoWireRegisters& r) : ch_(ch), r_(r) {}

  bool Ok() const { return ok_; }
  void Control(uint8_t value) { Store(r_.twcr, value); }
  void Data(uint8_t value) { Store(r_.twdr, value); }
  void Load(uint8_t& value) {
    if (ok_ && ch_.LoadByteAt(r_.twdr, value) != 0) ok_ = false;
  }
  // Pull-ups on the bus lines and the bit rate.
  void Begin(int kind) {
    Store(r_.port, kind == kEepromTwoWireMask30 ? 0x30 : 0x03);
    Store(r_.twbr, kBitRate);
  }
  // Start condition, the part's write address and the 16-bit memory address.
  void Address(int address) {
    Control(kStart);
    Data(kBusAddress);
    Control(kSend);
    Data(static_cast<uint8_t>(address >> 8));
    Control(kSend);
    Data(static_cast<uint8_t>(address));
    Control(kSend);
  }
  // Releases the bus when the job is stopped halfway; the outcome no longer matters.
  void Abandon() { ch_.StoreByteAt(r_.twcr, kStopAck); }

 private:
  void Store(uint16_t reg, uint8_t value) {
    if (ok_ && ch_.StoreByteAt(reg, value) != 0) ok_ = false;
  }

  CBLAchan& ch_;
  TwoWireRegisters r_;
  bool ok_ = true;
};

// 0, or 2 with traceText: the registers of the unit's processor, and a block that
// lies inside the part (a 24-series part wraps addresses past its end onto its
// start, so such a block would touch the wrong bytes).
int CheckTransfer(CBLAchan& ch, std::optional<TwoWireRegisters>& registers) {
  const DeviceHead& h = ch.head;
  const auto& p = ch.jobParams;
  char text[80];
  if (p.blockStart < 0 || p.blockLength < 0 ||
      int64_t{p.blockStart} + p.blockLength > h.eepromSize) {
    std::snprintf(text, sizeof text, "<EE block 0x%04x, %i bytes, outside 0x0000-0x%04x>",
                  p.blockStart, p.blockLength, h.eepromSize - 1);
    ch.traceText = text;
    return 2;
  }
  if (h.eepromKind == kEepromDirect) return 0;
  registers = TwoWireRegistersFor(Chip(h));
  if (!registers) {
    std::snprintf(text, sizeof text, "<no two-wire registers for processor %i>", Chip(h));
    ch.traceText = text;
    return 2;
  }
  return 0;
}

int TwoWireRead(CBLAchan& ch, const TwoWireRegisters& r) {
  auto& p = ch.jobParams;
  TwoWire bus(ch, r);
  bus.Begin(ch.head.eepromKind);
  bus.Address(p.blockStart);
  bus.Control(kStart);  // repeated start, then the read address
  ch.Sleep(10);
  bus.Data(kBusAddress | 1);
  bus.Control(kSend);
  // No status register is polled: each command's round trip paces the bus.
  for (int i = 0; i < p.blockLength && bus.Ok(); ++i) {
    if (ch.StopRequested()) {
      bus.Abandon();
      return 0;
    }
    p.stepDone.store(i);
    bus.Control(i + 1 < p.blockLength ? kReceiveAck : kSend);
    bus.Load(p.eeBuffer[i]);
  }
  ch.Sleep(10);
  bus.Control(kStopAck);
  return bus.Ok() ? 0 : 1;
}

int TwoWireWrite(CBLAchan& ch, const TwoWireRegisters& r) {
  auto& p = ch.jobParams;
  TwoWire bus(ch, r);
  bus.Begin(ch.head.eepromKind);
  const int end = p.blockStart + p.blockLength;
  int i = 0;
  // One transaction per EEPROM page: the part wraps inside a page.
  for (int b = p.blockStart & ~(kEepromPage - 1); b < end && bus.Ok(); b += kEepromPage) {
    int a = std::max(b, p.blockStart);
    bus.Address(a);
    for (; a < b + kEepromPage && i < p.blockLength && bus.Ok(); ++a, ++i) {
      if (ch.StopRequested()) {
        bus.Abandon();
        return 0;
      }
      p.stepDone.store(i);
      bus.Data(p.eeBuffer[i]);
      bus.Control(kSend);
    }
    bus.Control(kStop);
    ch.Sleep(20);  // the part's write cycle
  }
  return bus.Ok() ? 0 : 1;
}

int DirectRead(CBLAchan& ch) {
  auto& p = ch.jobParams;
  ch.ProbeLink(true);
  ch.ProbeLink(true);
  for (int o = 0; o < p.blockLength; o += kDirectReadBlock) {
    if (ch.StopRequested()) return 0;
    const int n = std::min(kDirectReadBlock, p.blockLength - o);
    p.stepDone.store(o);
    const uint32_t param = static_cast<uint32_t>((p.blockStart + o) & 0xFFFF) | uint32_t(n) << 16;
    if (ch.SendCmd24(frame::LD, param) != 0) return 4;
    if (ch.rxLength != n + 3) {
      char text[64];
      std::snprintf(text, sizeof text, "<EE reply of %i bytes, %i expected>", ch.rxLength, n + 3);
      ch.traceText = text;
      return 4;
    }
    std::copy(ch.rxData + 3, ch.rxData + 3 + n, p.eeBuffer.begin() + o);
  }
  return 0;
}

int DirectWrite(CBLAchan& ch) {
  auto& p = ch.jobParams;
  if (p.blockLength == 0) {
    ch.traceText = "<no EE data to write>";
    return 1;
  }
  const int end = p.blockStart + p.blockLength;
  uint8_t payload[3 + kEepromPage];
  int i = 0;
  for (int b = p.blockStart & ~(kEepromPage - 1); b < end && !ch.StopRequested();
       b += kEepromPage) {
    const int a = std::max(b, p.blockStart);
    const int n = std::min(b + kEepromPage, end) - a;
    payload[0] = static_cast<uint8_t>(a);
    payload[1] = static_cast<uint8_t>(a >> 8);
    payload[2] = static_cast<uint8_t>(n);
    for (int k = 0; k < n; ++k, ++i) {
      p.stepDone.store(i);
      payload[3 + k] = p.eeBuffer[i];
    }
    // Only a missing answer (1) is tried again; a refused block ends the job.
    if (int rc = ch.SendFrame(frame::ST, n + 3, payload); rc != 0) return rc;
  }
  return 0;
}

void ShowBlock(CBLAchan& ch, bool upload) {
  const auto& p = ch.jobParams;
  const int last = static_cast<int>(int64_t{p.blockStart} + p.blockLength - 1);
  std::snprintf(ch.eeStatusText, sizeof ch.eeStatusText,
                upload ? text::kUploadingEeprom : text::kDownloadingEeprom, p.blockStart, last);
  ch.statusText.store(ch.eeStatusText);
}

int ReadPlan(CBLAchan& ch) {
  auto& p = ch.jobParams;
  p.blockLength = std::max(p.blockLength, 0);
  ch.SetPlan({20, 0, p.blockLength, 10}, 4);
  return 0;
}

int ReadStep(CBLAchan& ch) {
  ShowBlock(ch, false);
  return EepromRead(ch);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The file is replaced only once the whole block is in it.
int StoreBin(CBLAchan& ch) {
  const auto& p = ch.jobParams;
  ReplacementFile file(ch.jobFileName);
  if (file.fd() < 0) {
    ch.EndJob(2, FailureKind::kFile, text::kStoringBinFailed, text::kCantOpenFile);
    return kStepHandled;
  }
  if (!WriteAll(file.fd(), p.eeBuffer.data(), static_cast<size_t>(p.blockLength)) ||
      file.Commit() != 0) {
    ch.EndJob(2, FailureKind::kFile, text::kStoringBinFailed, text::kCantWriteFile);
    return kStepHandled;
  }
  return 0;
}

int LoadBin(CBLAchan& ch) {
  auto& p = ch.jobParams;
  std::FILE* f = std::fopen(ch.jobFileName.c_str(), "rb");
  if (!f) {
    ch.EndJob(2, FailureKind::kFile, text::kLoadingBinFailed, text::kCantOpenFile);
    return kStepHandled;
  }
  long length = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  // The limit of the unit connected now, not of the one the window saw last.
  EepromInfo(ch);
  long n = std::min({length, long{ch.head.eepromLimit}, static_cast<long>(p.eeBuffer.size())});
  p.blockLength = static_cast<int>(std::clamp(long{p.blockLength}, 0L, std::max(n, 0L)));
  const size_t want = static_cast<size_t>(p.blockLength);
  bool read = length >= 0 && std::fseek(f, 0, SEEK_SET) == 0 &&
              std::fread(p.eeBuffer.data(), 1, want, f) == want;
  std::fclose(f);
  if (!read) {
    ch.EndJob(2, FailureKind::kFile, text::kLoadingBinFailed, text::kCantReadFile);
    return kStepHandled;
  }
  ch.SetPlan({20, 20, p.blockLength}, 3);
  return 0;
}

int WriteStep(CBLAchan& ch) {
  ShowBlock(ch, true);
  return EepromWrite(ch);
}

}  // namespace

EepromService EepromServiceOf(const DeviceHead& h, bool connected) {
  if (!connected || h.hwTableState != 0 || (h.firmwareState != 0 && h.firmwareState != 255)) {
    return {};
  }
  return EepromServiceFor(h.hardwareKey, h.commandSetLevel);
}

int EepromInfo(CBLAchan& ch) {
  DeviceHead& h = ch.head;
  const bool connected = ch.connected.load(std::memory_order_acquire) != 0;
  const EepromService s = EepromServiceOf(h, connected);
  h.serviceFlags = s.serviceFlags;
  h.eepromKind = s.eepromKind;
  h.eepromSize = s.eepromSize;
  // Without a known unit the limit stays that of the last one.
  if (connected && h.hwTableState == 0 && (h.firmwareState == 0 || h.firmwareState == 255)) {
    h.eepromLimit = h.eepromSize;
  }
  return h.serviceFlags;
}

int EepromRead(CBLAchan& ch) {
  if (!(EepromInfo(ch) & kServiceEeprom)) {
    ch.traceText = "<no EE service>";
    return 1;
  }
  std::optional<TwoWireRegisters> registers;
  if (int rc = CheckTransfer(ch, registers); rc != 0) return rc;
  return registers ? TwoWireRead(ch, *registers) : DirectRead(ch);
}

int EepromWrite(CBLAchan& ch) {
  if (!(EepromInfo(ch) & kServiceEeprom)) {
    ch.traceText = "<no EE service>";
    return 1;
  }
  std::optional<TwoWireRegisters> registers;
  if (int rc = CheckTransfer(ch, registers); rc != 0) return rc;
  return registers ? TwoWireWrite(ch, *registers) : DirectWrite(ch);
}

namespace {

constexpr JobStep kReadRows[] = {
    kReadHeadRow,
    {EE_READ_PLAN, nullptr, ReadPlan, 2, FailureKind::kCommunication, ""},
    {EE_READ_BLOCK, nullptr, ReadStep, 2, FailureKind::kCommunication,
     text::kDownloadingEepromFailed},
    {EE_READ_STORE, text::kStoreBin, StoreBin, 2, FailureKind::kFile, text::kStoringBinFailed},
};
static_assert(StepsInOrder(kReadRows));

constexpr JobStep kWriteRows[] = {
    kReadHeadRow,
    {EE_WRITE_LOAD, nullptr, LoadBin, 2, FailureKind::kFile, text::kLoadingBinFailed},
    {EE_WRITE_BLOCK, nullptr, WriteStep, 2, FailureKind::kCommunication,
     text::kUploadingEepromFailed},
};
static_assert(StepsInOrder(kWriteRows));

}  // namespace

const std::span<const JobStep> kEepromReadSteps = kReadRows;
const std::span<const JobStep> kEepromWriteSteps = kWriteRows;

}  // namespace sparvane
