// Bootloader commands and the compound page and byte operations.
#include <algorithm>

#include "channel/bla_chan.h"

namespace sparvane {

namespace {

constexpr int kAttempts = 3;

void LittleEndian(uint8_t* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int CBLAchan::SendCmd(uint8_t command) {
  uint8_t zero = 0;
  return SendFrame(command, 1, &zero);
}

int CBLAchan::SendCmd8(uint8_t command, uint32_t value) {
  return SendCmdN(command, value, 1);
}
int CBLAchan::SendCmd16(uint8_t command, uint32_t value) {
  return SendCmdN(command, value, 2);
}
int CBLAchan::SendCmd24(uint8_t command, uint32_t value) {
  return SendCmdN(command, value, 3);
}
int CBLAchan::SendCmd32(uint8_t command, uint32_t value) {
  return SendCmdN(command, value, 4);
}

int CBLAchan::SendCmdN(uint8_t command, uint32_t value, int bytes) {
  uint8_t p[4];
  LittleEndian(p, value, bytes);
  return SendFrame(command, bytes, p);
}

int CBLAchan::Retried(const std::function<int(int attempt)>& attempt) {
  for (int n = 0; n < kAttempts; ++n) {
    if (n > 0) Sleep(timing::kRetryPauseMs);
    int rc = attempt(n);
    if (rc == FRAME_OK) return 0;
    if (rc == kGiveUp) return 1;
  }
  return 1;
}

int CBLAchan::SetAddress(int address, uint8_t pageBits) {
  uint8_t command = frame::SET_ADR | pageBits;
  int width = head.family == FAMILY_SH2 ? 4 : head.flashSize < 0x10000 ? 2 : 3;
  return Retried([&](int) { return SendCmdN(command, static_cast<uint32_t>(address), width); });
}

// The unit moves its address past what it sends or takes, also when the answer
// is lost on its way: every attempt sets the address first.
int CBLAchan::ReadPageData(int address, int count) {
  return Retried([&](int) {
    if (SetAddress(address) != 0) return kGiveUp;
    return SendCmd8(frame::GET_DATA | frame::kReadPage, static_cast<uint32_t>(count & 0xFF));
  });
}

int CBLAchan::ReadPageCrc(int address) {
  return Retried([&](int) {
    if (SetAddress(address) != 0) return kGiveUp;
    return SendCmd(frame::GET_CRC | frame::kReadPage);
  });
}

int CBLAchan::WritePage(int address, int heldAddress, const uint8_t* data, int length) {
  constexpr uint8_t kWrite = frame::SND_DATA | frame::kErasePage | frame::kWritePage;
  if (address == 0 && head.family == FAMILY_DSPIC30F) {
    // The bootloader keeps its own start vector in the first 8 bytes: load the
    // page, fill the rest and program the buffer as a whole.
    if (length <= 8) return 1;
    if (SetAddress(0) != 0 || SendCmd(frame::NOP | frame::kReadPage) != 0 || SetAddress(8) != 0 ||
        SendFrame(frame::SND_DATA, length - 8, data + 8) != 0 || SetAddress(0) != 0 ||
        SendFrame(frame::NOP | frame::kErasePage | frame::kWritePage, length, data) != 0) {
      return 1;
    }
    return 0;
  }
  return Retried([&](int n) {
    if ((n > 0 || address != heldAddress) && SetAddress(address) != 0) return kGiveUp;
    return SendFrame(kWrite, length, data);
  });
}

// A write that was carried out but whose answer was lost leaves the unit's
// address behind the patch: every attempt loads the page from the address anew.
int CBLAchan::PatchPage(int address, const uint8_t* data, int length) {
  constexpr uint8_t kWrite = frame::SND_DATA | frame::kErasePage | frame::kWritePage;
  return Retried([&](int) {
    if (SetAddress(address) != 0) return kGiveUp;
    if (int rc = SendCmd(frame::NOP | frame::kReadPage); rc != FRAME_OK) return rc;
    if (SetAddress(address) != 0) return kGiveUp;
    return SendFrame(kWrite, length, data);
  });
}

int CBLAchan::LoadByteAt(int address, uint8_t& value) {
  if (SetAddress(address) != 0) return 3;
  if (SendCmd(frame::LD) != 0) return 4;
  value = rxData[0];
  return 0;
}

int CBLAchan::StoreByteAt(int address, uint8_t value) {
  if (SetAddress(address) != 0) return 3;
  if (SendCmd8(frame::ST, value) != 0) return 4;
  return 0;
}

int CBLAchan::MeasurePageSize() {
  if (SetAddress(0) != 0 || SendCmd(frame::NOP | frame::kReadPage) != 0 ||
      SendCmd8(frame::GET_DATA, 0) != 0) {
    return 1;
  }
  if (rxLength < 256) {
    head.pageSize = rxLength;
    return 0;
  }
  std::array<uint8_t, 256> original;
  std::array<uint8_t, 256> inverted;
  std::copy(rxData, rxData + 256, original.begin());
  for (int i = 0; i < 256; ++i) inverted[i] = static_cast<uint8_t>(~original[i]);

  if (SetAddress(0) != 0 || SendFrame(frame::SND_DATA, 256, inverted.data()) != 0 ||
      SetAddress(0) != 0 || SendCmd(frame::NOP | frame::kReadPage) != 0 ||
      SendCmd8(frame::GET_DATA, 0) != 0 || rxLength != 256) {
    return 1;
  }
  // The reload brought back the first page only; the bytes behind it still hold
  // the inverted copy. The first difference is the page size.
  int p = 0;
  while (p < 256 && rxData[p] == original[p]) ++p;
  if (p == 256) {
    head.pageSize = 256;
    return 0;
  }
  for (int i = p; i < 256; ++i) {
    if (rxData[i] != inverted[i]) return 1;
  }
  if (p == 0) return 1;
  head.pageSize = p;
  return 0;
}

}  // namespace sparvane
