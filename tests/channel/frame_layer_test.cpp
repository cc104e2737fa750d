/*
 * Drives the channel's frame layer against a scripted port with no unit behind it. SendFrame is
 * checked byte for byte on the wire. SendCmd and its 8- and 16-bit forms are checked by queueing a
 * chosen reply, either through a responder or directly. Each check then reads back the result
 * code, the trace text, the received data and the index the channel expects next. Each case sets
 * expectedIndex itself, since exchanges move it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/bla_chan.h"
#include "channel/scripted_port.h"
#include "jobs/job_table.h"

namespace sparvane {
namespace {

using testing::DataReply;
using testing::ScriptedPort;

class FrameLayer : public testing::ScriptedChannel {
 protected:
  void SetUp() override {
    ScriptedChannel::SetUp();
    ch.SetReadTimeout(timing::kLinkTimeoutMs);
  }
};

// The wire layout is command, length, payload, then the CRC low byte first. For NOP, the CRC of 00
// 01 00 is 0x1BB3, sent as B3 1B. An empty payload goes out as a single 0x00, so both NOP forms
// give the same five bytes.
TEST_F(FrameLayer, GoldenFramesOnTheWire) {
  struct Case {
    uint8_t command;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {0x00, {}, {0x00, 0x01, 0x00, 0xB3, 0x1B}},      // NOP: empty payload goes out as one 0x00
      {0x00, {0x00}, {0x00, 0x01, 0x00, 0xB3, 0x1B}},  // NOP as the bootloader knows it
      {0x01, {0x00}, {0x01, 0x01, 0x00, 0x2B, 0xDE}},  // GET_HW_T
      {0x0F, {0x00}, {0x0F, 0x01, 0x00, 0x32, 0x95}},  // RESET
  };
  for (const auto& c : cases) {
    port->writes.clear();
    ch.SendFrame(c.command, static_cast<int>(c.payload.size()), c.payload.data());
    ASSERT_EQ(port->writes.size(), 1u) << "a frame goes out in one write";
    EXPECT_EQ(port->writes[0], c.wire);
  }
}

TEST_F(FrameLayer, LongPayloadsAndScrambling) {
  std::vector<uint8_t> data(300, 0x11);
  // The 300 bytes are cut to 256 and sent with length byte 0: 1 command + 1 length + 256 data + 2
  // CRC = 260 bytes.
  ch.SendFrame(frame::GET_DATA, 300, data.data());  // cut to 256, length byte 0
  ASSERT_EQ(port->writes.back().size(), 260u);
  EXPECT_EQ(port->writes.back()[1], 0x00);

  uint8_t plain[3] = {0x00, 0x6E, 0xFF};
  ch.SendFrame(frame::SND_DATA | frame::kErasePage | frame::kWritePage, 3, plain);
  const auto& w = port->writes.back();
  EXPECT_EQ(w[0], 0x68);
  EXPECT_EQ(w[2], 0x6F);  // (0x00 ^ 0x6E) + 1
  EXPECT_EQ(w[3], 0x02);  // (0x6E ^ 0x6E) + 2
  EXPECT_EQ(w[4], 0x94);  // (0xFF ^ 0x6E) + 3
  // The CRC covers the command, the length and the scrambled payload (five bytes here) and goes
  // out low byte first.
  EXPECT_EQ(frame::Crc16(w.data(), 5), w[5] | w[6] << 8);
  EXPECT_EQ(plain[0], 0x00) << "the caller's payload stays plain";
}

struct AnswerCase {
  const char* name;
  uint8_t command;
  int expectedBefore;
  std::vector<uint8_t> answer;
  int result;
  std::string trace;
  int expectedAfter;
};

// Result codes seen here: 0 for a good answer and 1 for none. 2 is for a NACK or bad check bits,
// and 18 or 19 for an ACK or NACK with an out-of-order index. 1 to 6 mean a data reply was cut
// short, 16 a bad CRC and 17 a data index error. 0x100 or 0x102 mean an ACK or NACK came where
// data was due. After an index error, expectedIndex takes the index that came back, e.g. 15
// becomes 0.
TEST_F(FrameLayer, EveryResultCodeAndTraceText) {
  const std::vector<uint8_t> good = DataReply(3, {0x42, 0x43});
  // cut(n) keeps the first n bytes of the good reply. Each cut case therefore stops one field
  // earlier, and the code and trace name the field that never came.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  std::vector<uint8_t> badCrc = good;
  // Flipping the lowest bit of the last byte, the CRC high byte, leaves the reply complete but
  // wrong.
  badCrc.back() ^= 0x01;
  const AnswerCase cases[] = {
      {"ack", 0x00, 2, {0xB3}, 0, "[ACK 3]", 3},
      {"no answer", 0x00, 2, {}, 1, "<NO ack/nack> [00|01|00..]", 2},
      {"nack, same index", 0x00, 3, {frame::AckByte(false, 3)}, 2, "[NACK 3] [00|01|00..]", 3},
      {"bad check bits", 0x00, 3, {0xEF}, 2, "<BAD NACK 15 (0xef)> [00|01|00..]", 3},
      {"bad ack check bits", 0x00, 3, {0x93 ^ 0x40}, 2, "<BAD ACK 3 (0xd3)> [00|01|00..]", 3},
      {"ack after 15 must carry 2",
       0x00,
       15,
       {frame::AckByte(true, 0)},
       18,
       "<ACK index error 2 <= 0> [00|01|00..]",
       0},
      {"ack wrap", 0x00, 15, {frame::AckByte(true, 2)}, 0, "[ACK 2]", 2},
      {"nack index error",
       0x00,
       3,
       {frame::AckByte(false, 5)},
       19,
       "<NACK index error 3 <= 5> [00|01|00..]",
       5},
      {"data", 0x01, 2, good, 0, "", 3},
      {"data: nothing", 0x01, 2, {}, 1, "<error rdmsg WHAT> [01|01|00..]", 2},
      {"data: no index", 0x01, 2, cut(1), 2, "<error rdmsg INDEX> [01|01|00..]", 2},
      {"data: no length", 0x01, 2, cut(2), 3, "<error rdmsg DLEN> [01|01|00..]", 2},
      {"data: one data byte", 0x01, 2, cut(4), 4, "<error rdmsg D 1> [01|01|00..]", 2},
      {"data: no crc low", 0x01, 2, cut(5), 5, "<error rdmsg CRCLO> [01|01|00..]", 2},
      {"data: no crc high", 0x01, 2, cut(6), 6, "<error rdmsg CRCHI> [01|01|00..]", 2},
      {"data: crc", 0x01, 2, badCrc, 16, "<CRC_ER> [01|01|00..]", 2},
      {"data: index", 0x01, 5, good, 17, "<DATA index error 6 <- 3> [01|01|00..]", 3},
      {"ack for data", 0x01, 2, {0xB3}, 0x100, "[ACK 3] [01|01|00..]", 3},
      {"nack for data", 0x01, 3, {frame::AckByte(false, 3)}, 0x102, "[NACK 3] [01|01|00..]", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port->responder = [&c](ScriptedPort& p, const std::vector<uint8_t>&) { p.Queue(c.answer); };
    ch.expectedIndex = c.expectedBefore;
    ch.traceText.clear();
    EXPECT_EQ(ch.SendCmd(c.command), c.result);
    if (!c.trace.empty()) {
      EXPECT_EQ(ch.traceText, c.trace);
    }
    EXPECT_EQ(ch.expectedIndex, c.expectedAfter);
  }
}

// A reply whose length byte was damaged leaves its rest on the line; that rest
// must not pass for the next frame's answer, and a restart in it still counts.
TEST_F(FrameLayer, WhatAFailedExchangeLeftIsNotTakenForTheNextAnswer) {
  const struct {
    const char* what;
    std::vector<uint8_t> left;
    bool restart;
  } cases[] = {
      {"an acknowledge in sequence", {frame::AckByte(true, 3)}, false},
      {"a restart's announcement",
       {0x00, frame::kAnnounceByte, frame::kAnnounceByte, frame::kAnnounceByte},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ch.expectedIndex = 1;
    ch.announcements = 0;
    std::vector<uint8_t> reply = DataReply(2, {0x42, 0x43, 0x44});
    // With length 1, the host reads 0x42 as the only data byte and 0x43 0x44 as the CRC, which
    // fails. The true CRC and the left bytes stay queued for the NOP that follows, and the NOP
    // must still report no answer.
    reply[2] = 1;  // the length byte damaged: the host stops reading early
    reply.insert(reply.end(), c.left.begin(), c.left.end());
    int frames = 0;
    port->responder = [&](ScriptedPort& p, const std::vector<uint8_t>&) {
      if (++frames == 1) p.Queue(reply);  // the second frame gets no answer
    };
    EXPECT_EQ(ch.SendCmd(frame::GET_HW_T), FRAME_CRC_ERROR);
    EXPECT_EQ(ch.SendCmd(frame::NOP), FRAME_NO_ANSWER);
    EXPECT_EQ(ch.announcements > 0, c.restart);
  }
}

TEST_F(FrameLayer, DataReplyIsUnscrambledAndFullLengthIsZero) {
  std::vector<uint8_t> data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(255 - i);
  port->Queue(DataReply(1, data));
  ch.expectedIndex = 0;
  ASSERT_EQ(ch.SendCmd8(frame::GET_DATA, 0), 0);
  EXPECT_EQ(port->writes.back()[2], 0x00) << "count 256 goes out as 0";
  ASSERT_EQ(ch.rxLength, 256);
  EXPECT_EQ(std::vector<uint8_t>(ch.rxData, ch.rxData + 256), data);
}

// SET_ADR 0x1234 goes out as two payload bytes, low byte first, so the trace shows command 04,
// length 02 and first byte 34.
TEST_F(FrameLayer, TraceNamesTheSetAddressFrameThatGotNoAnswer) {
  ch.SendCmd16(frame::SET_ADR, 0x1234);
  EXPECT_EQ(ch.traceText, "<NO ack/nack> [04|02|34..]");
}

// With ackProbe armed at 1, a single acknowledge clears it to 0. A NACK followed by an ACK counts
// the second byte and sets it to 2. Silence fails with 1 and leaves it armed. PurgeRx drops any
// bytes a previous case left.
TEST_F(FrameLayer, TwoByteAcknowledgeProbe) {
  struct Case {
    std::vector<uint8_t> answer;
    int result;
    int probeAfter;
  };
  const Case cases[] = {
      {{frame::AckByte(true, 3)}, 0, 0},                            // plain unit: one byte
      {{frame::AckByte(false, 7), frame::AckByte(true, 3)}, 0, 2},  // tunnel: second byte counts
      {{}, 1, 1},                                                   // nothing: stays armed
  };
  for (const auto& c : cases) {
    port->PurgeRx();
    port->Queue(c.answer);
    ch.expectedIndex = 2;
    ch.ackProbe = 1;
    EXPECT_EQ(ch.SendCmd8(frame::SND_SPEC, 0x2F), c.result);
    EXPECT_EQ(ch.ackProbe, c.probeAfter);
  }
}

}  // namespace
}  // namespace sparvane
