// The unit's EEPROM: the 24-series part behind the two-wire registers, driven
// byte by byte as the host drives it, and the direct block access.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/sim_host.h"

namespace sparvane::sim {
namespace {

// Control-register values the host stores; each name says which step of a transaction the store
// asks for, and kStopRead ends a read where kStop ends a write.
constexpr uint8_t kStart = 0xE4, kSend = 0x84, kReceiveAck = 0xC4, kStop = 0x94, kStopRead = 0xD4;

// Byte i is seed*31 + i*13 truncated to 8 bits, so seed 1 gives 31, 44, 57, ... Different seeds
// give different sequences, which the pull-up test relies on.
Bytes Pattern(int n, int seed) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 13);
  return b;
}

// The host's register sequences, through single-byte stores and loads.
class TwiHost {
 public:
  // The register addresses are copied from the unit's profile, so one TwiHost serves every
  // profile. pullUps is the value Begin stores to the port register, and 0 leaves the lines
  // without pull-ups.
  TwiHost(ChannelHost& host, uint8_t pullUps)
      : h_(host), r_(host.unit.GetProfile().twi), pullUps_(pullUps) {}

  void St(uint32_t reg, uint8_t v) { ASSERT_EQ(h_.ch.StoreByteAt(reg, v), 0) << h_.ch.traceText; }
  uint8_t Ld(uint32_t reg) {
    uint8_t v = 0;
    EXPECT_EQ(h_.ch.LoadByteAt(reg, v), 0) << h_.ch.traceText;
    return v;
  }
  // Only the upper five status bits are compared; the low three are masked off.
  uint8_t Status() { return Ld(r_.twsr) & 0xF8; }

  // Every block calls this first, so each block sets the port register and bit rate again. That is
  // what lets two TwiHost objects with different pull-ups share one unit.
  void Begin() {
    St(r_.port, pullUps_);
    St(r_.twbr, 12);
  }
  // Start, control byte, then the 16-bit memory address, high byte first. The bus is left inside
  // the transaction, so data bytes or a repeated start can follow.
  void Address(int a) {
    St(r_.twcr, kStart);
    St(r_.twdr, 0xA0);
    St(r_.twcr, kSend);
    St(r_.twdr, static_cast<uint8_t>(a >> 8));
    St(r_.twcr, kSend);
    St(r_.twdr, static_cast<uint8_t>(a));
    St(r_.twcr, kSend);
  }
  // One transaction with all the bytes, wherever they fall.
  void WriteRaw(int a, const Bytes& data) {
    Address(a);
    for (uint8_t b : data) {
      St(r_.twdr, b);
      St(r_.twcr, kSend);
    }
    St(r_.twcr, kStop);
    // Waits out the part's write cycle before the next transaction.
    h_.ch.Sleep(20);
  }
  // As the EEPROM write job: one transaction per 64-byte page.
  void WriteBlock(int start, const Bytes& data) {
    Begin();
    const int end = start + static_cast<int>(data.size());
    size_t i = 0;
    // Walks the 64-byte pages the block touches. For start 0x3C and 10 bytes, end is 0x46: the
    // pass at b=0 writes 0x3C..0x3F (4 bytes) and the pass at b=0x40 writes the other 6. No
    // transaction crosses a page edge.
    for (int b = start & ~63; b < end; b += 64) {
      int a = std::max(b, start);
      Address(a);
      // i carries over from page to page, so each data byte is sent exactly once.
      while (i < data.size() && a < b + 64) {
        St(r_.twdr, data[i++]);
        St(r_.twcr, kSend);
        ++a;
      }
      St(r_.twcr, kStop);
      h_.ch.Sleep(20);
    }
  }
  // As the EEPROM read job: address, repeated start, then byte by byte.
  Bytes ReadBlock(int start, int n) {
    Begin();
    Address(start);
    // The repeated start turns the same transaction into a read from the address just set.
    St(r_.twcr, kStart);
    h_.ch.Sleep(10);
    St(r_.twdr, 0xA1);
    St(r_.twcr, kSend);
    Bytes got;
    for (int i = 0; i < n; ++i) {
      // Each byte is fetched by a control store before the data register is loaded; all but the
      // last use kReceiveAck, and the last uses kSend.
      St(r_.twcr, i < n - 1 ? kReceiveAck : kSend);
      got.push_back(Ld(r_.twdr));
    }
    h_.ch.Sleep(10);
    St(r_.twcr, kStopRead);
    return got;
  }
  const TwiRegisters& Regs() const { return r_; }

 private:
  ChannelHost& h_;
  TwiRegisters r_;
  uint8_t pullUps_;
};

class SimTwiEeprom : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    host_ = std::make_unique<ChannelHost>(GetParam());
    ASSERT_TRUE(host_->ConnectAndReadHead()) << host_->ch.traceText;
    twi_ = std::make_unique<TwiHost>(*host_, host_->unit.GetProfile().twiPins);
  }
  // Slices a copy of the unit's EEPROM; a + n must stay within its size.
  Bytes Eeprom(int a, int n) const {
    Bytes e = host_->unit.GetMemories().eeprom;
    return Bytes(e.begin() + a, e.begin() + a + n);
  }
  std::unique_ptr<ChannelHost> host_;
  std::unique_ptr<TwiHost> twi_;
};

TEST_P(SimTwiEeprom, BlockAcrossPagesWritesAndReadsBack) {
  Bytes data = Pattern(10, 1);
  Bytes before = host_->unit.GetMemories().eeprom;
  // From 0x3C the 10 bytes span two pages, so the write takes two transactions; the 12 bytes
  // before it must stay as they were.
  twi_->WriteBlock(0x3C, data);
  EXPECT_EQ(Eeprom(0x3C, 10), data);
  EXPECT_EQ(Eeprom(0x30, 12), Bytes(before.begin() + 0x30, before.begin() + 0x3C));
  EXPECT_EQ(twi_->ReadBlock(0x3C, 10), data);
}

TEST_P(SimTwiEeprom, LongBlockAtTheTopOfTheMemory) {
  const int size = host_->unit.GetProfile().eepromSize;
  Bytes data = Pattern(200, 2);
  // If eepromSize is a multiple of 64, the start lies 56 bytes into a page: one transaction of 8
  // bytes, then three full pages.
  twi_->WriteBlock(size - 200, data);
  EXPECT_EQ(Eeprom(size - 200, 200), data);
  EXPECT_EQ(twi_->ReadBlock(size - 200, 200), data);
}

TEST_P(SimTwiEeprom, WriteWrapsInsideItsPage) {
  twi_->Begin();
  Bytes before = host_->unit.GetMemories().eeprom;
  Bytes data = Pattern(8, 3);
  // Eight bytes from 0x7C in one transaction. The page is 0x40..0x7F, so bytes 5 to 8 wrap to
  // 0x40..0x43 and 0x80 stays untouched.
  twi_->WriteRaw(0x7C, data);
  EXPECT_EQ(Eeprom(0x7C, 4), Bytes(data.begin(), data.begin() + 4));
  EXPECT_EQ(Eeprom(0x40, 4), Bytes(data.begin() + 4, data.end()));
  EXPECT_EQ(Eeprom(0x80, 4), Bytes(before.begin() + 0x80, before.begin() + 0x84));
}

TEST_P(SimTwiEeprom, EepromIsBusyDuringItsWriteCycle) {
  twi_->Begin();
  const TwiRegisters& r = twi_->Regs();
  // One byte is written and stopped; the start that follows comes straight after, inside the
  // part's write cycle.
  twi_->Address(0x100);
  twi_->St(r.twdr, 0x11);
  twi_->St(r.twcr, kSend);
  twi_->St(r.twcr, kStop);
  twi_->St(r.twcr, kStart);
  EXPECT_EQ(twi_->Status(), 0x08);
  twi_->St(r.twdr, 0xA0);
  twi_->St(r.twcr, kSend);
  EXPECT_EQ(twi_->Status(), 0x20) << "no acknowledge while it writes";
  twi_->St(r.twcr, kStop);
  // After 20 ms the write cycle is over, and the same control byte gets a different status.
  host_->ch.Sleep(20);
  twi_->St(r.twcr, kStart);
  twi_->St(r.twdr, 0xA0);
  twi_->St(r.twcr, kSend);
  EXPECT_EQ(twi_->Status(), 0x18);
}

TEST_P(SimTwiEeprom, WithoutPullUpsTheBusIsDead) {
  twi_->WriteBlock(0x10, Pattern(4, 4));
  Bytes before = host_->unit.GetMemories().eeprom;
  TwiHost noPullUps(*host_, 0);
  // Same unit and registers, but Begin stores 0 to the port register. The write must change
  // nothing, and the read must not return the stored bytes.
  noPullUps.WriteBlock(0x10, Pattern(4, 5));
  EXPECT_EQ(host_->unit.GetMemories().eeprom, before);
  EXPECT_NE(noPullUps.ReadBlock(0x10, 4), Pattern(4, 4));
  // ReadBlock's Begin restores the pull-ups, so the first host reads the seed-4 pattern again.
  EXPECT_EQ(twi_->ReadBlock(0x10, 4), Pattern(4, 4));
}

INSTANTIATE_TEST_SUITE_P(SimProfiles, SimTwiEeprom, testing::Values("atmega128", "atmega328"));

TEST(SimBlockEeprom, StoreAndLoadBlocks) {
  ChannelHost host("samc21");
  ASSERT_TRUE(host.ConnectAndReadHead());
  CBLAchan& ch = host.ch;
  Bytes data = Pattern(64, 5);
  // Store payload: address low byte, then high byte (0x12C0), then the count, then the 64 data
  // bytes, all in one frame.
  Bytes st = {0xC0, 0x12, 64};
  st.insert(st.end(), data.begin(), data.end());
  ASSERT_EQ(ch.SendFrame(frame::ST, static_cast<int>(st.size()), st.data()), 0) << ch.traceText;
  Bytes e = host.unit.GetMemories().eeprom;
  EXPECT_EQ(Bytes(e.begin() + 0x12C0, e.begin() + 0x12C0 + 64), data);

  // Two loads of 32 bytes read the stored block back in halves.
  for (int at : {0x12C0, 0x12E0}) {
    const uint8_t ld[3] = {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 32};
    ASSERT_EQ(ch.SendFrame(frame::LD, 3, ld), 0) << ch.traceText;
    // The reply echoes the 3-byte request ahead of the 32 data bytes.
    ASSERT_EQ(ch.rxLength, 35);
    EXPECT_EQ(Bytes(ch.rxData, ch.rxData + 3), Bytes(ld, ld + 3));
    EXPECT_EQ(Bytes(ch.rxData + 3, ch.rxData + 35),
              Bytes(data.begin() + (at - 0x12C0), data.begin() + (at - 0x12C0) + 32));
  }
}

TEST(SimBlockEeprom, BadBlocksAreRefused) {
  ChannelHost host("samc21");
  ASSERT_TRUE(host.ConnectAndReadHead());
  CBLAchan& ch = host.ch;
  Bytes before = host.unit.GetMemories().eeprom;
  struct Case {
    const char* what;
    uint8_t command;
    Bytes payload;
  } cases[] = {
      {"load of 33", frame::LD, {0, 0, 33}},
      {"load of 0", frame::LD, {0, 0, 0}},
      {"load past the end", frame::LD, {0xF0, 0x7F, 32}},
      {"store of 65", frame::ST, Bytes(68, 0)},
      {"store shorter than its count", frame::ST, {0, 0, 4, 1, 2, 3}},
      {"store past the end", frame::ST, {0xFF, 0x7F, 2, 1, 2}},
  };
  // The store of 65 is built as 68 zero bytes and gets its count here. With 3 header bytes plus 65
  // data bytes, the length agrees with the count, so only the count itself is out of range.
  cases[3].payload[2] = 65;
  // Addresses are little-endian here too: 0x7FF0 plus 32 reaches 0x8010, and 0x7FFF plus 2 reaches
  // 0x8001.
  for (const Case& c : cases) {
    int rc = ch.SendFrame(c.command, static_cast<int>(c.payload.size()), c.payload.data());
    // The expected code follows the command's low bit: with it set, the refusal comes as
    // FRAME_ACK_FOR_DATA + FRAME_NACK, otherwise as FRAME_NACK.
    EXPECT_EQ(rc, (c.command & 1) ? FRAME_ACK_FOR_DATA + FRAME_NACK : FRAME_NACK) << c.what;
  }
  // None of the refused stores may leave a trace in the EEPROM.
  EXPECT_EQ(host.unit.GetMemories().eeprom, before);
}

}  // namespace
}  // namespace sparvane::sim
