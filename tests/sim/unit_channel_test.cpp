// The unit as the host's channel finds it: connection, head read on every
// profile, the page operations, fuses, data memory and special functions.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/sim_host.h"

namespace sparvane::sim {
namespace {

// Drives a simulated unit through the host's channel object and checks each result against the
// profile tables, the unit's layout and its raw flash. ChannelHost pairs a unit with a channel.
// Most tests connect and read the head first, because page size, image size and command-set level
// come from it. One parameterised suite reads the head on every listed profile. Another does page
// work on kBaseProfiles in their empty variants, and the family tests cover cases that belong to
// single profiles. Flash is checked directly in the unit's memories as well as through the channel
// where the channel can read it back.
const std::vector<std::string> kBaseProfiles = {"atmega128", "atmega328", "dspic30f4011",
                                                "sh7047",    "samc21",    "atmega-unknown"};

// gtest allows only letters, digits and underscores in parameter names, so "atmega-unknown"
// becomes "atmega_unknown".
std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string s = info.param;
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

// Every profile the table lists becomes one instance of the head test, in table order.
std::vector<std::string> AllProfileNames() {
  std::vector<std::string> names;
  for (const Profile& p : Profiles()) names.push_back(p.name);
  return names;
}

// Byte i is seed + 7*i truncated to 8 bits, so seed 2 gives 2, 9, 16, and so on. Because 7 is odd,
// any 256 consecutive bytes are all different, and two seeds give pages that differ from their
// first byte on. A page written to the wrong place or shifted by an offset therefore does not
// compare equal.
Bytes Pattern(int n, int seed) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// ---------------------------------------------------------------- head read

class SimChannelHead : public testing::TestWithParam<std::string> {};

TEST_P(SimChannelHead, HostReadsWhatTheProfileHolds) {
  const Profile& p = ProfileNamed(GetParam());
  ChannelHost host(GetParam());
  // Connect and ReadHead are called separately here so that the head read's own return code is
  // checked.
  ASSERT_TRUE(host.Connect());
  ASSERT_EQ(ReadHead(host.ch), 0) << host.ch.traceText;
  const DeviceHead& h = host.ch.head;
  EXPECT_EQ(h.family, p.family);
  EXPECT_EQ(h.hwTableState, 0);
  EXPECT_EQ(h.hardwareKey, p.hardwareKey);
  EXPECT_EQ(h.customerCode, p.customerCode);
  EXPECT_EQ(h.processorType, p.processorType);
  EXPECT_EQ(h.commandSetByte, p.commandSetByte);
  EXPECT_EQ(h.pageSize, p.pageSize) << "known from the tables or measured";
  EXPECT_EQ(h.infoAddress, host.unit.GetLayout().infoAddress);
  EXPECT_EQ(h.noteAddress, host.unit.GetLayout().noteAddress);
  EXPECT_FALSE(h.closeSequence) << "a plain unit answers the tunnel probe once";
  // Each firmware variant leaves its own mark in the head. Correct firmware gives firmwareState 0
  // with info[47] equal to 0xA5, an empty unit gives 255, and a corrupt one gives any other value.
  switch (p.variant) {
    case Variant::kCorrect:
      EXPECT_EQ(h.firmwareState, 0);
      EXPECT_EQ(h.info[47], 0xA5);
      break;
    case Variant::kEmpty:
      EXPECT_EQ(h.firmwareState, 255);
      break;
    case Variant::kCorrupt:
      EXPECT_NE(h.firmwareState, 0);
      EXPECT_NE(h.firmwareState, 255);
      break;
  }
  // The fuse-error check runs only for a non-zero command-set level.
  if (h.commandSetLevel != 0) {
    EXPECT_EQ(h.fuseErrors, 0) << "a healthy fuse set";
  }
  // A negative calibration means the profile has none, and an empty unit's info block is not
  // checked. Otherwise info[27] holds the complement of info[29]: a calibration of 0x5A would sit
  // beside 0xA5. The cast keeps the complement to 8 bits, since ~ works on an int.
  if (p.calibration >= 0 && p.variant != Variant::kEmpty) {
    EXPECT_EQ(h.info[29], p.calibration);
    EXPECT_EQ(h.info[27], static_cast<uint8_t>(~p.calibration));
  }
  // After the head read a high-speed unit runs at 115200, and so does the host.
  const int rate = (h.commandSetLevel & COMMAND_SET_HS) ? 115200 : 57600;
  EXPECT_EQ(host.unit.GetStatus().baud, rate);
  EXPECT_EQ(host.port->Baud(), rate);
  // A NOP acknowledged after the switch shows that host and unit now talk at the same rate.
  EXPECT_EQ(host.ch.SendCmd(frame::NOP), 0) << host.ch.traceText;
}

INSTANTIATE_TEST_SUITE_P(SimProfiles, SimChannelHead, testing::ValuesIn(AllProfileNames()),
                         TestName);

// One row per profile gives the command-set bits the head must report and whether it reads as
// locked. Each empty variant expects 0 and its base profile 1.
struct LevelCase {
  const char* profile;
  int level;
  uint8_t locked;
};

TEST(SimChannelHeadLevels, CommandSetsCoverBasicAdvancedAndHighSpeed) {
  const LevelCase cases[] = {
      {"atmega128", COMMAND_SET_ADVANCED | COMMAND_SET_HS, 1},
      {"atmega128-empty", COMMAND_SET_ADVANCED | COMMAND_SET_HS, 0},
      {"atmega328", COMMAND_SET_BASIC, 1},  // basic: the fuses are not read
      {"dspic30f4011", COMMAND_SET_ADVANCED, 1},
      {"dspic30f4011-empty", COMMAND_SET_ADVANCED, 0},
      {"sh7047", COMMAND_SET_BASIC, 1},
      {"samc21", COMMAND_SET_ADVANCED_REV | COMMAND_SET_HS | COMMAND_SET_TUNNEL, 1},
      {"samc21-empty", COMMAND_SET_ADVANCED_REV | COMMAND_SET_HS | COMMAND_SET_TUNNEL, 0},
      {"atmega-unknown", COMMAND_SET_ADVANCED, 1},
  };
  // ConnectAndReadHead does both steps of the head test at once, and every profile here, empty
  // variants included, must pass it.
  for (const LevelCase& c : cases) {
    ChannelHost host(c.profile);
    ASSERT_TRUE(host.ConnectAndReadHead()) << c.profile << " " << host.ch.traceText;
    EXPECT_EQ(host.ch.head.commandSetLevel, c.level) << c.profile;
    EXPECT_EQ(host.ch.head.locked, c.locked) << c.profile;
  }
}

// With the behindTunnel fault the unit answers the tunnel probe with two bytes instead of one, and
// the head records that as closeSequence.
TEST(SimChannelHeadLevels, TunnelProbeGetsTwoBytesBehindATunnel) {
  ChannelHost host("samc21");
  Faults f;
  f.behindTunnel = true;
  host.unit.SetFaults(f);
  ASSERT_TRUE(host.ConnectAndReadHead()) << host.ch.traceText;
  EXPECT_TRUE(host.ch.head.closeSequence);
}

// ---------------------------------------------------------------- page buffer

class SimChannelPages : public testing::TestWithParam<std::string> {
 protected:
  // Every page test starts from the empty variant and from a base four pages past imageStart, so
  // the writes land in erased image flash. page_ comes from the profile, and it is the value
  // MeasurePageSize must reproduce.
  void SetUp() override {
    host_ = std::make_unique<ChannelHost>(GetParam() + "-empty");
    ASSERT_TRUE(host_->ConnectAndReadHead()) << host_->ch.traceText;
    page_ = host_->unit.GetProfile().pageSize;
    base_ = host_->unit.GetLayout().imageStart + 4 * page_;
  }
  std::unique_ptr<ChannelHost> host_;
  int page_ = 0;
  int base_ = 0;
};

TEST_P(SimChannelPages, ConsecutivePageWritesNeedNoAddress) {
  CBLAchan& ch = host_->ch;
  // held is the address the unit is taken to point at, with -1 for none. After each write it
  // becomes the next page, so the following WritePage can go without a SET_ADR.
  int held = -1;
  for (int i = 0; i < 3; ++i) {
    Bytes data = Pattern(page_, i);
    ASSERT_EQ(ch.WritePage(base_ + i * page_, held, data.data(), page_), 0) << ch.traceText;
    held = base_ + (i + 1) * page_;
  }
  // Each page is checked twice: through the channel's read path and directly in the unit's flash.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ch.ReadPageData(base_ + i * page_, page_), 0) << ch.traceText;
    EXPECT_EQ(Bytes(ch.rxData, ch.rxData + page_), Pattern(page_, i)) << "page " << i;
    EXPECT_EQ(host_->Flash(base_ + i * page_, page_), Pattern(page_, i));
  }
}

TEST_P(SimChannelPages, ErasedPageThenWrittenNeighbour) {
  CBLAchan& ch = host_->ch;
  Bytes first = Pattern(page_, 1);
  ASSERT_EQ(ch.WritePage(base_, -1, first.data(), page_), 0);
  // The upload erases an empty page with one SET_ADR and writes the next one.
  ASSERT_EQ(ch.SetAddress(base_, frame::kErasePage), 0) << ch.traceText;
  Bytes second = Pattern(page_, 2);
  // held is base_ after the erase, not base_ + page_, so this WritePage has to set its own address
  // before writing the neighbour.
  ASSERT_EQ(ch.WritePage(base_ + page_, base_, second.data(), page_), 0) << ch.traceText;
  // The erase must undo the first write, so the whole first page reads back as 0xFF.
  EXPECT_EQ(host_->Flash(base_, page_), Bytes(page_, 0xFF));
  EXPECT_EQ(host_->Flash(base_ + page_, page_), second);
}

TEST_P(SimChannelPages, PatchAcrossAPageBoundaryKeepsTheRest) {
  CBLAchan& ch = host_->ch;
  Bytes two = Pattern(2 * page_, 3);
  ASSERT_EQ(ch.WritePage(base_, -1, two.data(), page_), 0);
  // The second write passes base_ + page_ as held, the address the unit moves to after writing the
  // first page.
  ASSERT_EQ(ch.WritePage(base_ + page_, base_ + page_, two.data() + page_, page_), 0);
  // Starting five bytes before the boundary, the 10-byte patch covers the last 5 bytes of the
  // first page and the first 5 of the second. With 128-byte pages, for example, it writes offsets
  // 123 to 132 from base_.
  const int at = base_ + page_ - 5;
  Bytes patch = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(ch.PatchPage(at, patch.data(), 10), 0) << ch.traceText;
  // Every byte outside the patch must keep its value from the two full writes.
  Bytes expect = two;
  std::copy(patch.begin(), patch.end(), expect.begin() + page_ - 5);
  EXPECT_EQ(host_->Flash(base_, 2 * page_), expect);
  EXPECT_EQ(host_->ReadBytes(at, 10), patch);
}

TEST_P(SimChannelPages, MeasuredPageSizeIsTheTrueOneAndFlashIsKept) {
  CBLAchan& ch = host_->ch;
  Bytes before = host_->unit.GetMemories().flash;
  // Setting the head's page size to -1 before measuring ensures the result comes from the
  // measurement, not from the value left by the head read.
  ch.head.pageSize = -1;
  ASSERT_EQ(ch.MeasurePageSize(), 0) << ch.traceText;
  EXPECT_EQ(ch.head.pageSize, page_);
  // Measuring must leave flash as it found it, so the whole flash image is compared, not only the
  // probed pages.
  EXPECT_EQ(host_->unit.GetMemories().flash, before);
}

TEST_P(SimChannelPages, BootloaderCodeIsNeverRewritten) {
  CBLAchan& ch = host_->ch;
  const int code = host_->unit.GetLayout().codeStart + 64;
  Bytes before = host_->unit.GetMemories().flash;
  // The complement always differs from the stored byte, so this patch really asks for a change
  // inside the bootloader code.
  uint8_t other = static_cast<uint8_t>(~before[code]);
  EXPECT_NE(ch.PatchPage(code, &other, 1), 0) << "refused";
  EXPECT_EQ(ch.SetAddress(code, frame::kErasePage), 0) << "an erase is accepted ...";
  EXPECT_EQ(host_->unit.GetMemories().flash, before) << "... and ignored";
  uint8_t same = before[code];
  // A patch that leaves the bytes as they are is accepted, which is what lets a patch overlapping
  // the bootloader go through.
  EXPECT_EQ(ch.PatchPage(code, &same, 1), 0) << "the same bytes are fine";
}

TEST_P(SimChannelPages, DataMemoryLoadsWhatWasStored) {
  CBLAchan& ch = host_->ch;
  // Neighbouring addresses get different values, so a load from an address off by one would fail.
  ASSERT_EQ(ch.StoreByteAt(0x0300, 0x5A), 0);
  ASSERT_EQ(ch.StoreByteAt(0x0301, 0xA5), 0);
  uint8_t v = 0;
  ASSERT_EQ(ch.LoadByteAt(0x0300, v), 0);
  EXPECT_EQ(v, 0x5A);
  ASSERT_EQ(ch.LoadByteAt(0x0301, v), 0);
  EXPECT_EQ(v, 0xA5);
}

TEST_P(SimChannelPages, EveryCommandIsAnswered) {
  CBLAchan& ch = host_->ch;
  const int family = host_->unit.GetProfile().family;
  // GET_ADR returns the address just set in four bytes, low byte first: 0x1234 comes back as 34 12
  // 00 00.
  ASSERT_EQ(ch.SetAddress(0x1234), 0);
  ASSERT_EQ(ch.SendCmd(frame::GET_ADR), 0);
  EXPECT_EQ(Bytes(ch.rxData, ch.rxData + 4), (Bytes{0x34, 0x12, 0, 0}));
  ASSERT_EQ(ch.SendCmd(frame::GET_HW_T), 0);
  // Family 0 answers GET_HW_T with one byte, and every other family with 16.
  EXPECT_EQ(ch.rxLength, family == 0 ? 1 : 16);
  ASSERT_EQ(ch.SendCmd(frame::RD_FUSES), 0);
  EXPECT_EQ(Bytes(ch.rxData, ch.rxData + ch.rxLength), host_->unit.GetMemories().fuses);
  ASSERT_EQ(ch.SendCmd(frame::GET_DEBUG), 0);
  // The unit's CRC arrives low byte first and must match frame::Crc16 over the same page as held
  // in flash.
  ASSERT_EQ(ch.ReadPageCrc(base_), 0);
  const uint16_t crc = frame::Crc16(host_->Flash(base_, page_).data(), page_);
  EXPECT_EQ(ch.rxData[0] | ch.rxData[1] << 8, crc);
  // SND_SPEC accepts each listed code, while 0x42, which is not among them, gets FRAME_NACK.
  for (uint8_t special : {0x2F, 0xA0, 0xAA, 0xB0, 0x21, 0x29, 0x20}) {
    EXPECT_EQ(ch.SendCmd8(frame::SND_SPEC, special), 0) << std::hex << int{special};
  }
  EXPECT_EQ(ch.SendCmd8(frame::SND_SPEC, 0x42), FRAME_NACK);
  // The second byte is the complement of the first, here 0x00 for 0xFF. Only family 0 acknowledges
  // LK_FUSES.
  const int lock = ch.SendCmd16(frame::LK_FUSES, 0xFF | 0x00 << 8);
  EXPECT_EQ(lock, family == 0 ? 0 : FRAME_NACK) << "lock bits are an Atmel's";
}

INSTANTIATE_TEST_SUITE_P(SimProfiles, SimChannelPages, testing::ValuesIn(kBaseProfiles), TestName);

TEST(SimChannelPagesFamily, StartVectorOfDsPicAndSh2StaysInPlace) {
  // Each profile must keep the first 8 bytes of page 0 as they were, while the rest of the page
  // takes the new data.
  for (const char* name : {"dspic30f4011-empty", "sh7047-empty"}) {
    ChannelHost host(name);
    ASSERT_TRUE(host.ConnectAndReadHead()) << name;
    const int page = host.unit.GetProfile().pageSize;
    Bytes vector = host.Flash(0, 8);
    Bytes data = Pattern(page, 9);
    // The dsPIC30F takes page 0 in its own sequence; the SH-2 as any page.
    ASSERT_EQ(host.ch.WritePage(0, -1, data.data(), page), 0) << name << host.ch.traceText;
    EXPECT_EQ(host.Flash(0, 8), vector) << name;
    EXPECT_EQ(host.Flash(8, page - 8), Bytes(data.begin() + 8, data.end())) << name;
  }
}

TEST(SimChannelPagesFamily, InfoBlockRewriteNextToTheBootloader) {
  // The info block ends where the bootloader starts: a patch there reloads and
  // rewrites bootloader bytes unchanged.
  for (const char* name : {"atmega128", "atmega328", "samc21", "dspic30f4011"}) {
    ChannelHost host(name);
    ASSERT_TRUE(host.ConnectAndReadHead()) << name;
    const Layout& l = host.unit.GetLayout();
    Bytes before = host.unit.GetMemories().flash;
    uint8_t cleared[2] = {0xFF, 0xFF};
    const int at = l.infoAddress + l.infoSize - 2;
    ASSERT_EQ(host.ch.PatchPage(at, cleared, 2), 0) << name << host.ch.traceText;
    Bytes after = host.unit.GetMemories().flash;
    // Every flash byte except the two patched ones must be unchanged, bootloader bytes included.
    // After that, only after[at + 1] is checked for its new value.
    for (size_t a = 0; a < before.size(); ++a) {
      if (a == static_cast<size_t>(at) || a == static_cast<size_t>(at + 1)) continue;
      ASSERT_EQ(after[a], before[a]) << name << " at " << a;
    }
    EXPECT_EQ(after[at + 1], 0xFF) << name;
  }
}

TEST(SimChannelPagesFamily, Sh2NoteCrossesAPageAndReadsBack) {
  ChannelHost host("sh7047");
  ASSERT_TRUE(host.ConnectAndReadHead());
  Bytes note = Pattern(128, 0x40);
  // The 128-byte note must read back the same through ReadBytes as it lies in raw flash.
  ASSERT_EQ(host.ch.PatchPage(0xF54, note.data(), 128), 0) << host.ch.traceText;
  EXPECT_EQ(host.ReadBytes(0xF54, 128), note);
  EXPECT_EQ(host.Flash(0xF54, 128), note);
}

TEST(SimChannelPagesFamily, Atmel8KTableBlockIsWritable) {
  // The last 256-byte block (with the hardware table) lies behind the code.
  ChannelHost host("atmega328");
  ASSERT_TRUE(host.ConnectAndReadHead());
  // table lies six bytes before the end of flash, so the patch hits flashSize - 2. With the 32768
  // bytes this profile's flash has, that is address 32766.
  const int table = host.unit.GetProfile().flashSize - 6;
  uint8_t v = 0x42;
  ASSERT_EQ(host.ch.PatchPage(table + 4, &v, 1), 0) << host.ch.traceText;
  EXPECT_EQ(host.Flash(table + 4, 1), Bytes{0x42});
}

TEST(SimChannelPagesFamily, LockBitsCanOnlyBeProgrammed) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.ConnectAndReadHead());
  // The empty variant starts with fuseBytes[1] at 0xFF, all bits unprogrammed.
  EXPECT_EQ(host.ch.head.fuseBytes[1], 0xFF);
  // 0x30 is the complement of 0xCF, so the frame is accepted and the lock byte becomes 0xCF.
  ASSERT_EQ(host.ch.SendCmd16(frame::LK_FUSES, 0xCF | 0x30 << 8), 0);
  ASSERT_EQ(host.ch.SendCmd(frame::RD_FUSES), 0);
  EXPECT_EQ(host.ch.rxData[1], 0xCF);
  // Asking for 0xFF again is acknowledged, yet the stored byte keeps the bits already cleared.
  ASSERT_EQ(host.ch.SendCmd16(frame::LK_FUSES, 0xFF | 0x00 << 8), 0);
  ASSERT_EQ(host.ch.SendCmd(frame::RD_FUSES), 0);
  EXPECT_EQ(host.ch.rxData[1], 0xCF) << "no way back to unprogrammed";
  // 0x3E is not the complement of 0xC0 (that would be 0x3F), so the frame is refused and fuses[1]
  // stays 0xCF.
  EXPECT_EQ(host.ch.SendCmd16(frame::LK_FUSES, 0xC0 | 0x3E << 8), FRAME_NACK);
  EXPECT_EQ(host.unit.GetMemories().fuses[1], 0xCF);
}

TEST(SimChannelPagesFamily, AddressWidthFollowsFamilyAndFlashSize) {
  struct Case {
    const char* profile;
    int width;
  } cases[] = {{"atmega128", 3},    {"atmega328", 2}, {"atmega-unknown", 2},
               {"dspic30f4011", 3}, {"sh7047", 4},    {"samc21", 3}};
  for (const Case& c : cases) {
    // RawHost sends raw frames without the channel, so each SET_ADR width can be tried directly.
    RawHost host(c.profile);
    host.PowerOnAndProbe();
    for (int width = 2; width <= 4; ++width) {
      Bytes got = host.Exchange(frame::SET_ADR, Bytes(width, 0));
      ASSERT_EQ(got.size(), 1u);
      // Bit 0x10 marks an acknowledge, and only the width matching the profile may set it.
      // atmega128, for example, accepts 3 address bytes and refuses 2 and 4.
      EXPECT_EQ((got[0] & 0x10) != 0, width == c.width) << c.profile << " width " << width;
    }
  }
}

TEST(SimChannelPagesFamily, WholeImageUploadsAndReadsBack) {
  ChannelHost host("atmega128-empty");
  ASSERT_TRUE(host.ConnectAndReadHead());
  CBLAchan& ch = host.ch;
  const int page = ch.head.pageSize;
  const int end = ch.head.imageSize;
  ASSERT_EQ(ch.SendCmd8(frame::SND_SPEC, 0xA0), 0);
  int held = -1;
  // Page indices 4, 9, 14 and so on are erased instead of written. After an erase, held is the
  // erased page itself, so the following write must send its address. A partial last page goes
  // through PatchPage so that the bytes after end keep their value.
  for (int a = 0; a < end; a += page) {
    const int n = std::min(page, end - a);
    Bytes data = Pattern(n, a / page);
    if (a + page > end) {
      ASSERT_EQ(ch.PatchPage(a, data.data(), n), 0) << a;
    } else if (a / page % 5 == 4) {
      ASSERT_EQ(ch.SetAddress(a, frame::kErasePage), 0) << a;
      held = a;
      continue;
    } else {
      ASSERT_EQ(ch.WritePage(a, held, data.data(), n), 0) << a;
      held = a + page;
    }
  }
  Bytes flash = host.unit.GetMemories().flash;
  for (int a = 0; a < end; a += page) {
    const int n = std::min(page, end - a);
    // The expectation mirrors the upload: erased full pages read 0xFF and every other page reads
    // its pattern. A partial last page is patched even when its index would otherwise be erased.
    Bytes want = (a / page % 5 == 4 && a + page <= end) ? Bytes(n, 0xFF) : Pattern(n, a / page);
    ASSERT_EQ(Bytes(flash.begin() + a, flash.begin() + a + n), want) << "page at " << a;
  }
  EXPECT_EQ(flash[end], 0xFF) << "the patched last page kept the note";
}

}  // namespace
}  // namespace sparvane::sim
