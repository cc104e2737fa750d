/*
 * Checks how MakeHeadTexts turns a DeviceHead into display strings, along with the helpers
 * CommandSetName, NoteText, FormatBits and ConnectedStatus. Two builders supply baseline heads:
 * AtmelHead, whose hardware and firmware tables are both in the state the tests treat as valid,
 * and IdentHead, which derives an identification-record head of another family from it. Most tests
 * copy a baseline, change one or two fields and compare either a whole string or one field picked
 * through a pointer to a HeadTexts member. The hardware strings and the firmware strings are
 * checked apart, since each group follows its own table state.
 */
#include "window/head_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "jobs/version_stamp.h"

namespace sparvane {
namespace {

// A valid Atmel head (Zentor4 on an ATmega128) with a correct firmware.
DeviceHead AtmelHead() {
  // Both table states are 0, the value the tests use for a readable table; bootLength 32 times
  // pageSize 256 gives the expected 8192 bytes.
  DeviceHead h;
  h.family = FAMILY_ATMEL;
  h.hwTableState = 0;
  h.firmwareState = 0;
  h.processorType = 7;
  h.processorName = "(Atmel) ATMega128";
  h.pageSize = 256;
  h.hardwareKey = 0x1042;
  h.hardwareName = "Zentor4";
  h.customerCode = 201;
  h.commandSetByte = 0x0A;
  h.commandSetLevel = COMMAND_SET_ADVANCED | COMMAND_SET_HS;
  h.bootLength = 32;
  // Printed in this order as [0-FL], [1-Lock], [2-FE], [3-FH], so index 1 is the lock byte that
  // the lock tests overwrite.
  h.fuseBytes = {0x2E, 0xCC, 0xFF, 0xC8};
  h.fuseCount = 4;
  // Every info byte starts as 0xFF so only the fields written below carry data; the later test
  // relies on 0xFF reading as none.
  h.info.fill(0xFF);
  const uint8_t stamp[4] = {0xC3, 14, 3, 24};
  std::memcpy(&h.info[INFO_HEX_STAMP], stamp, 4);
  const uint32_t time = 1710421200;
  std::memcpy(&h.info[INFO_PROGRAMMED_TIME], &time, 4);
  // The serial text takes these bytes in reverse groups: bytes 7, 6, 5 give 240314, bytes 4, 3, 2
  // give 093412, and bytes 1, 0 give 0015a.
  const uint8_t serial[8] = {0x5A, 1, 12, 34, 9, 14, 3, 24};
  std::memcpy(&h.info[INFO_SERIAL_NUMBER], serial, 8);
  h.info[INFO_BOOT_STATE] = kStableFirmware;
  // Zero-filled so the note reads as only the seven copied letters, since NoteText drops trailing
  // filler.
  h.note.fill(0);
  std::memcpy(h.note.data(), "service", 7);
  return h;
}

// An identification-record head of another family.
DeviceHead IdentHead(int family) {
  // Starting from the Atmel head keeps info, note and both table states valid, so only the
  // processor geometry is replaced.
  DeviceHead h = AtmelHead();
  h.family = family;
  h.processorType = family == FAMILY_DSPIC30F ? 114 : family == FAMILY_SH2 ? 130 : 160;
  h.deviceId = 36;
  h.processorName = "proc";
  h.pageSize = 128;
  h.bootLength = 16;
  // 16 boot pages of 128 flash pages is 12.5 percent, which the ident tests expect as 12%, so the
  // percentage is truncated.
  h.flashPages = 128;
  h.fuseBytes = {};
  return h;
}

// The baseline has no closeSequence, so the boot length has no tunnel suffix and the tunnel button
// is empty.
TEST(HeadTextTest, AtmelHardwareFields) {
  const HeadTexts t = MakeHeadTexts(AtmelHead());
  // LOCK 0xCC: BLB1 bits 00 -> 3, BLB0 bits 11 -> 1, LB bits 00 -> 3.
  EXPECT_EQ(t.processor,
            "0x07 - (Atmel) ATMega128 /pagesize: 256/  (Lock fuse:BLB1=3  BLB0=1   LB=3)"
            "[0-FL]0010_1110  [1-Lock]1100_1100  [2-FE]1111_1111  [3-FH]1100_1000  ");
  EXPECT_EQ(t.customer, "0xc9 - 'B'");
  EXPECT_EQ(t.hwKey, "0x1042 - Zentor4");
  EXPECT_EQ(t.blLength, "8192 bytes");
  EXPECT_EQ(t.blVersion, "0x0a (ADVANCED HS command set)");
  EXPECT_TRUE(t.highSpeed);
  EXPECT_FALSE(t.viaTunnel);
  EXPECT_EQ(t.tunnelButton, "");
}

// Each lock value repeats one bit pair in all three fields, so the cases cover pairs 00, 01, 10
// and 11; pair 01 gives 4 for the BLB fields but 0 for LB.
TEST(HeadTextTest, LockModesOfEveryBitPair) {
  struct Case {
    uint8_t lock;
    const char* summary;
  };
  const Case cases[] = {
      {0x00, "BLB1=3  BLB0=3   LB=3"},
      {0x15, "BLB1=4  BLB0=4   LB=0"},
      {0x2A, "BLB1=2  BLB0=2   LB=2"},
      {0x3F, "BLB1=1  BLB0=1   LB=1"},
  };
  for (const Case& c : cases) {
    DeviceHead h = AtmelHead();
    h.fuseBytes[1] = c.lock;
    // Only the lock summary is searched for, so the fuse bit strings that also change are not
    // compared here.
    EXPECT_NE(MakeHeadTexts(h).processor.find(c.summary), std::string::npos)
        << std::hex << int{c.lock};
  }
}

TEST(HeadTextTest, FieldsOfTheHeadTable) {
  struct Case {
    const char* name;
    std::function<void(DeviceHead&)> change;
    // Pointer to the HeadTexts string that this case compares.
    std::string HeadTexts::*field;
    const char* expected;
  };
  const Case cases[] = {
      {"digit customer", [](DeviceHead& h) { h.customerCode = 5; }, &HeadTexts::customer,
       "0x05 - '5'"},
      {"valid calibration",
       [](DeviceHead& h) {
         h.hardwareKey = 0x1088;
         h.hardwareName = "Zentor2 CAL";
         // The shown value is info[29]: 0x63 prints as calib=99, and info[27] holds its bitwise
         // complement 0x9C.
         h.info[27] = 0x9C;
         h.info[29] = 0x63;
       },
       &HeadTexts::hwKey, "0x1088 - Zentor2 CAL (calib=99)"},
      {"erased calibration",
       [](DeviceHead& h) {
         h.hardwareKey = 0x1088;
         h.hardwareName = "Zentor2 CAL";
         // These two bytes are complements too, yet the text says not valid, so a complementary
         // pair alone does not pass.
         h.info[27] = 0x00;
         h.info[29] = 0xFF;
       },
       &HeadTexts::hwKey, "0x1088 - Zentor2 CAL (not valid calib)"},
      {"zero calibration with its complement",
       [](DeviceHead& h) {
         h.hardwareKey = 0x1088;
         h.hardwareName = "Zentor2 CAL";
         // Swapping the pair also fails, so both 0x00 and 0xFF in info[29] are rejected.
         h.info[27] = 0xFF;
         h.info[29] = 0x00;
       },
       &HeadTexts::hwKey, "0x1088 - Zentor2 CAL (not valid calib)"},
      {"high speed without advanced", [](DeviceHead& h) { h.commandSetLevel = COMMAND_SET_HS; },
       &HeadTexts::blVersion, "0x0a (unknown command set)"},
      {"tunnel level on Atmel", [](DeviceHead& h) { h.commandSetLevel = 14; },
       &HeadTexts::blVersion, "0x0a (unknown command set)"},
      {"link through a tunnel", [](DeviceHead& h) { h.closeSequence = true; }, &HeadTexts::blLength,
       "8192 bytes\t\t\t\t(CONNECTED VIA TUNNEL)"},
  };
  // Each case starts from a fresh Atmel head, so one change never leaks into the next case.
  for (const Case& c : cases) {
    DeviceHead h = AtmelHead();
    c.change(h);
    // The stored member pointer is applied to the temporary HeadTexts, and the case name is
    // printed on failure.
    EXPECT_EQ(MakeHeadTexts(h).*c.field, c.expected) << c.name;
  }
}

// For ident families the processor text shows the type in hex and then the device id 36 as 0x24 in
// parentheses; only the tail depends on the fuses.
TEST(HeadTextTest, IdentRecordFamilies) {
  struct Case {
    int family;
    uint8_t fuse0;
    uint8_t fuse10;
    const char* processorTail;
    const char* blLength;
  };
  // DSPIC30F takes GCP and GWRP from fuse byte 10 (0x02 sets GCP, 0x01 sets GWRP), SH2 takes write
  // enable from the top bit of fuse byte 0, and SAMC has a fixed tail; DSPIC30F and SAMC count the
  // boot length in words, SH2 in bytes.
  const Case cases[] = {
      {FAMILY_DSPIC30F, 0, 0x02, "  (Lock fuse:GCP=1  GWRP=0)", "2048 words (12%)"},
      {FAMILY_DSPIC30F, 0, 0x01, "  (Lock fuse:GCP=0  GWRP=1)", "2048 words (12%)"},
      {FAMILY_SH2, 0x80, 0, "  (Flash write enabled)", "4096 bytes (12%)"},
      {FAMILY_SH2, 0x7F, 0, "  (Flash write DISABLED !)", "4096 bytes (12%)"},
      {FAMILY_SAMC, 0, 0, "  (TODO fuses info)", "2048 words (12%)"},
  };
  for (const Case& c : cases) {
    DeviceHead h = IdentHead(c.family);
    h.fuseBytes[0] = c.fuse0;
    h.fuseBytes[10] = c.fuse10;
    const HeadTexts t = MakeHeadTexts(h);
    char start[64];
    // The expected prefix is rebuilt from the type the head carries, so the cases differ only in
    // the tail.
    std::snprintf(start, sizeof start, "0x%02x(0x24) - proc /pagesize: 128/", h.processorType);
    EXPECT_EQ(t.processor, std::string(start) + c.processorTail) << c.family;
    EXPECT_EQ(t.blLength, c.blLength) << c.family;
  }
}

TEST(HeadTextTest, IdentRecordWithoutFlashPagesDoesNotDivideByZero) {
  DeviceHead h = IdentHead(FAMILY_DSPIC30F);
  h.bootLength = 0;
  h.flashPages = 0;
  // With flashPages 0 the percentage has to come out as 0 rather than dividing by zero.
  EXPECT_EQ(MakeHeadTexts(h).blLength, "0 words (0%)");
}

// The same calibration bytes that give calib=99 on Atmel add nothing to the key text for this
// family.
TEST(HeadTextTest, CalibrationIsShownOnAtmelOnly) {
  DeviceHead h = IdentHead(FAMILY_DSPIC30F);
  h.hardwareKey = 0x1088;
  h.hardwareName = "Zentor2 CAL";
  h.info[27] = 0x9C;
  h.info[29] = 0x63;
  EXPECT_EQ(MakeHeadTexts(h).hwKey, "0x1088 - Zentor2 CAL");
}

// Names depend on level and family together: 14 is named only for SAMC and is unknown on Atmel,
// and levels such as 4, 10 and -1 are unknown.
TEST(HeadTextTest, CommandSetNames) {
  struct Case {
    int level;
    int family;
    const char* name;
  };
  const Case cases[] = {
      {0, FAMILY_ATMEL, "BASIC"},          {1, FAMILY_ATMEL, "ADVANCED"},
      {2, FAMILY_SH2, "ADVANCED REV"},     {5, FAMILY_ATMEL, "ADVANCED HS"},
      {6, FAMILY_SAMC, "ADVANCED REV HS"}, {14, FAMILY_SAMC, "ADVANCED REV HS+TUNNEL"},
      {14, FAMILY_ATMEL, "unknown"},       {4, FAMILY_ATMEL, "unknown"},
      {10, FAMILY_SAMC, "unknown"},        {-1, FAMILY_ATMEL, "unknown"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CommandSetName(c.level, c.family), c.name) << c.level << " " << c.family;
}

// END TUNNEL appears whenever closeSequence is set, even without the tunnel bit, and TUNNEL only
// with the tunnel bit and no closeSequence; viaTunnel always mirrors closeSequence.
TEST(HeadTextTest, TunnelButton) {
  struct Case {
    int level;
    bool closeSequence;
    const char* caption;
  };
  const Case cases[] = {
      {COMMAND_SET_ADVANCED_REV, false, ""},
      {COMMAND_SET_ADVANCED_REV | COMMAND_SET_HS | COMMAND_SET_TUNNEL, false, "TUNNEL"},
      {COMMAND_SET_ADVANCED_REV | COMMAND_SET_HS | COMMAND_SET_TUNNEL, true, "END TUNNEL"},
      {COMMAND_SET_ADVANCED_REV, true, "END TUNNEL"},
  };
  for (const Case& c : cases) {
    DeviceHead h = IdentHead(FAMILY_SAMC);
    h.commandSetLevel = c.level;
    h.closeSequence = c.closeSequence;
    const HeadTexts t = MakeHeadTexts(h);
    EXPECT_EQ(t.tunnelButton, c.caption) << c.level << " " << c.closeSequence;
    EXPECT_EQ(t.viaTunnel, c.closeSequence);
  }
}

// Any of these table states blanks every hardware string and the tunnel button, even with
// closeSequence set, while the verdict still follows firmwareState alone.
TEST(HeadTextTest, HardwareFieldsEmptyWithoutAValidTable) {
  for (int state : {-1, 8, 255}) {
    DeviceHead h = AtmelHead();
    h.hwTableState = state;
    h.closeSequence = true;
    const HeadTexts t = MakeHeadTexts(h);
    EXPECT_EQ(t.processor + t.customer + t.hwKey + t.blLength + t.blVersion, "") << state;
    EXPECT_EQ(t.tunnelButton, "") << state;
    EXPECT_EQ(t.verdict, "---CORRECT---") << "the firmware group does not depend on the table";
  }
}

// -1 reads unknown, 255 empty, 0 correct, and the other states tried (1 and 254) corrupted; the
// detail strings are filled only for state 0.
TEST(HeadTextTest, FirmwareVerdicts) {
  struct Case {
    int state;
    const char* verdict;
  };
  const Case cases[] = {
      {-1, "---unknown---"}, {1, "---CORRUPTED---"}, {254, "---CORRUPTED---"},
      {255, "---EMPTY---"},  {0, "---CORRECT---"},
  };
  for (const Case& c : cases) {
    DeviceHead h = AtmelHead();
    h.firmwareState = c.state;
    const HeadTexts t = MakeHeadTexts(h);
    EXPECT_EQ(t.verdict, c.verdict) << c.state;
    EXPECT_EQ(t.firmwareShown, c.state == 0) << c.state;
    if (c.state != 0) {
      EXPECT_EQ(t.boot + t.serial + t.lastProg + t.verHex + t.note, "");
    }
  }
}

TEST(HeadTextTest, CorrectFirmwareFields) {
  DeviceHead h = AtmelHead();
  HeadTexts t = MakeHeadTexts(h);
  EXPECT_EQ(t.boot, "Go to run (stable HEX loaded)");
  EXPECT_EQ(t.serial, "240314-093412-0015a");
  EXPECT_EQ(t.lastProg, TimeText(1710421200));
  // The leading digits come from stamp bytes 3, 2 and 1, that is 24, 3 and 14.
  EXPECT_EQ(t.verHex, "240314C+");
  EXPECT_EQ(t.note, "service");

  // Boot state 0 selects the stay-in-boot text, a 0xFF last serial byte makes the serial none, and
  // an all-0xFF time makes the last programming none.
  h.info[INFO_BOOT_STATE] = 0x00;
  h.info[INFO_SERIAL_NUMBER + 7] = 0xFF;
  std::fill_n(&h.info[INFO_PROGRAMMED_TIME], 4, 0xFF);
  t = MakeHeadTexts(h);
  EXPECT_EQ(t.boot, "Stay in boot (no stable HEX)");
  EXPECT_EQ(t.serial, "none");
  EXPECT_EQ(t.lastProg, "none");
}

// Runs of 0x00 or 0xFF between text collapse to one ~, leading filler still yields ~, trailing
// filler is dropped, and bytes above 0x7F pass through unchanged.
TEST(HeadTextTest, NoteText) {
  struct Case {
    std::vector<uint8_t> bytes;  // the rest of the 128 are 0xFF
    const char* text;
  };
  const Case cases[] = {
      {{'P', 'Q', 0xFF, 0xFF, 'R'}, "PQ~R"},
      {{0x00, 'X'}, "~X"},
      {{'A', 0x00, 0xFF, 0x00, 'B', 0x00}, "A~B"},
      {{}, ""},
      {{0xC3, 0xA4}, "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, kNoteSize> note;
    note.fill(0xFF);
    std::copy(c.bytes.begin(), c.bytes.end(), note.begin());
    EXPECT_EQ(NoteText(note), c.text);
  }
  // A note with no filler at all keeps all kNoteSize characters.
  std::array<uint8_t, kNoteSize> full;
  full.fill('n');
  EXPECT_EQ(NoteText(full), std::string(kNoteSize, 'n'));
}

// Bits print most significant first, split into nibbles by an underscore and followed by two
// spaces, the same form as the fuse bytes in the processor text.
TEST(HeadTextTest, FormatBits) {
  EXPECT_EQ(FormatBits(0xD3), "1101_0011  ");
  EXPECT_EQ(FormatBits(0x00), "0000_0000  ");
  EXPECT_EQ(FormatBits(0xFF), "1111_1111  ");
}

// In run mode 0, locked 0 adds NOT LOCKED and any nonzero fuseErrors adds Fuse error; mode 1 gives
// only the base line; mode 2 gives OK, passes fuse error 0x04 but reports 0x02 as a JTAG or BOD
// error.
TEST(HeadTextTest, StatusAfterTheHeadRead) {
  struct Case {
    int runMode;
    uint8_t locked;
    uint8_t fuseErrors;
    std::vector<std::string> texts;
    StatusTone last;
  };
  const Case cases[] = {
      {0, 1, 0, {"Ignition connected"}, StatusTone::kPlain},
      {0, 0, 0, {"Ignition connected", "Ignition connected - NOT LOCKED"}, StatusTone::kWarning},
      {0, 1, 0x20, {"Ignition connected", "Ignition connected - Fuse error"}, StatusTone::kError},
      {0,
       0,
       0x04,
       {"Ignition connected", "Ignition connected - NOT LOCKED", "Ignition connected - Fuse error"},
       StatusTone::kError},
      {1, 0, 0xFF, {"Ignition connected"}, StatusTone::kPlain},
      {2, 1, 0, {"Ignition connected - OK"}, StatusTone::kGood},
      {2, 1, 0x04, {"Ignition connected - OK"}, StatusTone::kGood},
      {2,
       0,
       0x02,
       {"Ignition connected - OK", "Ignition connected - NOT LOCKED",
        "Ignition connected - Fuse JTAG or BOD error"},
       StatusTone::kError},
  };
  for (const Case& c : cases) {
    DeviceHead h = AtmelHead();
    h.locked = c.locked;
    h.fuseErrors = c.fuseErrors;
    const std::vector<StatusLine> lines = ConnectedStatus(h, c.runMode);
    std::vector<std::string> texts;
    for (const StatusLine& l : lines) texts.push_back(l.text);
    EXPECT_EQ(texts, c.texts) << c.runMode << " " << int{c.locked} << " " << int{c.fuseErrors};
    // Only the last line's tone is checked, and lines.back() needs at least one line, which every
    // case expects.
    EXPECT_EQ(lines.back().tone, c.last);
  }
}

}  // namespace
}  // namespace sparvane
