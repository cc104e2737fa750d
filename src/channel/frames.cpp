// The frame layer: one command frame out, one answer in, index sequence checked.
#include <cstdio>

#include "base/text_format.h"
#include "channel/bla_chan.h"
#include "channel/traffic_log.h"

namespace sparvane {

// Sends the command, the length byte, the payload and a low-then-high CRC as one frame of length +
// 4 bytes, then reads the answer: an odd command expects a data reply, an even one an acknowledge.
// An empty payload goes out as a single zero byte.
int CBLAchan::SendFrame(uint8_t command, int length, const uint8_t* payload) {
  uint8_t zero = 0;
  if (length <= 0) {
    length = 1;
    payload = &zero;
  }
  if (length > frame::kMaxPayload) length = frame::kMaxPayload;

  uint8_t* f = txFrame.data();
  f[0] = command;
  f[1] = static_cast<uint8_t>(length);
  std::copy(payload, payload + length, f + 2);
  // Only SND_DATA payloads are scrambled, and the CRC covers the scrambled bytes; the log and the
  // failure summary get the plain payload.
  if ((command & 0x0F) == frame::SND_DATA) frame::ScramblePayload(f + 2, length);
  uint16_t crc = frame::Crc16(f, length + 2);
  f[2 + length] = static_cast<uint8_t>(crc);
  f[3 + length] = static_cast<uint8_t>(crc >> 8);

  if (staleInput_) DropStaleInput();
  LogFrame(1, payload, length, command);
  for (int i = 0; i < length + 4; ++i) LogByte(1, f[i]);
  if (PortOpen()) port_->Write(f, length + 4);  // one write: the unit sees the frame whole

  int rc = (command & 1) ? ReadDataReply() : ReadAck();
  if (rc != 0) {
    char summary[32];
    std::snprintf(summary, sizeof summary, " [%02x|%02x|%02x..]", command, length & 0xFF,
                  payload[0]);
    traceText += summary;
  }
  // After any failure the next send first drains whatever the unit may still be sending.
  staleInput_ = rc != FRAME_OK;
  LogNewLine();
  return rc;
}

void CBLAchan::DropStaleInput() {
  constexpr int kMostBytes = 4096;  // a line that never falls quiet is not waited out
  const int timeout = readTimeoutMs;
  // A zero timeout makes ReadByte return only bytes already waiting, so draining ends as soon as
  // the line falls quiet; only a non-negative saved timeout is put back.
  SetReadTimeout(0);
  uint8_t b = 0;
  uint8_t before = 0xFF;
  int dropped = 0;
  while (dropped < kMostBytes && ReadByte(b)) {
    // A restart's announcement (00 EF EF EF EF) still tells the job the unit restarted.
    if (b == frame::kAnnounceByte && (before == 0x00 || before == frame::kAnnounceByte)) {
      ++announcements;
    }
    before = b;
    ++dropped;
  }
  if (timeout >= 0) SetReadTimeout(timeout);
  if (dropped > 0) LogText(Format("<%i stale bytes dropped>", dropped).c_str());
}

bool CBLAchan::ReplyShort(int count, int address) {
  // True, with traceText saying so, when fewer than count reply bytes arrived; the address is
  // shown in five hex digits.
  if (rxLength >= count) return false;
  traceText = Format("<short reply %i of %i at 0x%05x>", rxLength, count, address);
  return true;
}

int CBLAchan::ReadAck() {
  uint8_t b = 0;
  int got = ReadByte(b);
  // With bit 0 of ackProbe set, a second byte arriving within timing::kShortAnswerMs replaces the
  // first and ackProbe becomes 2; no second byte sets it to 0.
  if (got && (ackProbe & 1)) {
    ScopedReadTimeout shortAnswer(*this, timing::kShortAnswerMs);
    uint8_t second = 0;
    if (ReadByte(second)) {
      ackProbe = 2;
      b = second;
    } else {
      ackProbe = 0;
    }
  }
  if (!got) {
    traceText = "<NO ack/nack>";
    LogText(traceText.c_str());
    return FRAME_NO_ANSWER;
  }
  return CheckAckByte(b);
}

// Bad check bits count as a NACK. An ACK advances expectedIndex and must then equal the byte's
// index, while a NACK must carry the current one. On a mismatch expectedIndex takes the received
// index, so the frames that follow are checked from there.
int CBLAchan::CheckAckByte(uint8_t b) {
  int index = b & 0x0F;
  bool ack = b & 0x10;
  if (!frame::AckCheckBitsGood(b)) {
    if (b == frame::kAnnounceByte) ++announcements;
    traceText = Format(ack ? "<BAD ACK %i (0x%02x)>" : "<BAD NACK %i (0x%02x)>", index, b);
    LogText(traceText.c_str());
    return FRAME_NACK;
  }
  rxIndex = index;
  if (ack) {
    traceText = Format("[ACK %i]", index);
    LogText(traceText.c_str());
    expectedIndex = frame::NextIndex(expectedIndex);
    if (expectedIndex == index) return FRAME_OK;
    traceText = Format("<ACK index error %i <= %i>", expectedIndex, index);
    LogText(traceText.c_str());
    expectedIndex = index;
    return FRAME_ACK_INDEX;
  }
  traceText = Format("[NACK %i]", index);
  LogText(traceText.c_str());
  if (expectedIndex == index) return FRAME_NACK;
  traceText = Format("<NACK index error %i <= %i>", expectedIndex, index);
  LogText(traceText.c_str());
  expectedIndex = index;
  return FRAME_NACK_INDEX;
}

int CBLAchan::ReadDataReply() {
  auto fail = [this](const std::string& text, int rc) {
    traceText = text;
    LogText(traceText.c_str());
    return rc;
  };
  uint8_t* buf = rxBuffer.data();
  // A read that stops early returns 1 to 6, by the field it stopped at.
  if (!ReadByte(buf[0])) return fail("<error rdmsg WHAT>", 1);
  rxHead = buf[0];
  // A byte with bit 7 set is an acknowledge, not data: the result is FRAME_ACK_FOR_DATA plus
  // CheckAckByte's code.
  if (buf[0] & 0x80) return FRAME_ACK_FOR_DATA + CheckAckByte(buf[0]);
  if (!ReadByte(buf[1])) return fail("<error rdmsg INDEX>", 2);
  rxIndex = buf[1];
  if (!ReadByte(buf[2])) return fail("<error rdmsg DLEN>", 3);
  // A length byte of 0 stands for 256 data bytes.
  rxLength = buf[2] == 0 ? 256 : buf[2];
  for (int i = 0; i < rxLength; ++i) {
    if (!ReadByte(rxData[i])) return fail(Format("<error rdmsg D %i>", i), 4);
  }
  uint8_t lo = 0, hi = 0;
  if (!ReadByte(lo)) return fail("<error rdmsg CRCLO>", 5);
  if (!ReadByte(hi)) return fail("<error rdmsg CRCHI>", 6);
  // The CRC covers the first rxLength + 3 bytes of rxBuffer and is checked before unscrambling,
  // since it was made over the bytes as sent.
  if (frame::Crc16(buf, rxLength + 3) != (hi << 8 | lo)) return fail("<CRC_ER>", FRAME_CRC_ERROR);
  frame::UnscrambleReply(rxData, rxLength);
  LogFrame(0, rxData, rxLength, rxIndex);
  expectedIndex = frame::NextIndex(expectedIndex);
  if (expectedIndex != rxIndex) {
    fail(Format("<DATA index error %i <- %i>", expectedIndex, rxIndex), 0);
    expectedIndex = rxIndex;
    return FRAME_DATA_INDEX;
  }
  return FRAME_OK;
}

}  // namespace sparvane
