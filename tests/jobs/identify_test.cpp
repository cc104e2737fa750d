/*
 * Table-driven tests for the identification helpers: processor names and page sizes from the type
 * byte, hardware names and stem lists by key, file-name matching against stems and customer codes,
 * customer letters, and the ordering of version stamps. Each test walks an array of rows through
 * one function and compares the result with the row's expected values. IdentifyHardware joins the
 * key lookup, the file-name match and a stamp comparison into one set of match flags, so its
 * fixture first sets the run mode to 0 through ScopedStartupState.
 */
#include "jobs/identify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "jobs/hardware_keys.h"
#include "scoped_startup_state.h"

namespace sparvane {
namespace {

// One row for IdentifyProcessor: the type byte, family, device id and id word in, the expected
// name and page size out.
struct ProcessorCase {
  int type;
  int family;
  int deviceId;
  uint16_t idWord;
  const char* name;
  int pageSize;
};

// The rows mark type ranges: 0..95 Atmel, 96..127 Microchip, 128..159 Renesas, 160..175 SAMC, and
// 176 and above unknown. A page size comes only when the family agrees with the type. Type 114
// with family 1 and id 99 still gives 128, but type 114 with family 0 gives -1.
TEST(IdentifyProcessor, NamesAndPageSizes) {
  const ProcessorCase cases[] = {
      {2, 0, 0, 0, "(Atmel) ATtiny828", 64},
      {3, 0, 0, 0, "(Atmel) ATMega8", 64},
      {7, 0, 0, 0, "(Atmel) ATMega128", 256},
      {15, 0, 0, 0, "(Atmel) ATMega128", 256},
      {21, 0, 0, 0, "(Atmel) ATMega328", 128},
      {25, 0, 0, 0, "(Atmel) ATMega328PB", 128},
      {31, 0, 0, 0, "(Atmel) AT90CAN128", 256},
      {47, 0, 0, 0, "(Atmel) ATMega1284", 256},
      // The type byte decides, not the family.
      {7, 1, 36, 0, "(Atmel) ATMega128", 256},
      {0, 0, 0, 0, "unknown Atmel", -1},
      {1, 0, 0, 0, "unknown Atmel", -1},
      {95, 0, 0, 0, "unknown Atmel", -1},
      {96, 1, 0, 0, "unknown Microchip", -1},
      {127, 1, 0, 0, "unknown Microchip", -1},
      {114, 0, 20, 0x0241, "unknown Microchip dsPIC", -1},
      {114, 1, 2, 0x0040, "(Microchip) dsPIC30F2010 (iddev:0x0040)", 128},
      {114, 1, 20, 0x0241, "(Microchip) dsPIC30F3011 (iddev:0x0241)", 128},
      {114, 1, 36, 0xABCD, "(Microchip) dsPIC30F4011 (iddev:0xabcd)", 128},
      {114, 1, 99, 0x0241, "unknown Microchip dsPIC", 128},
      {128, 2, 71, 0, "unknown Renesas", -1},
      {159, 2, 71, 0, "unknown Renesas", -1},
      {130, 2, 71, 0, "(Renesas SH-2) sh7047", 128},
      {130, 2, 5, 0, "unknown Rebesas SH-2", 128},
      {130, 1, 71, 0, "unknown Rebesas SH-2", -1},
      {160, 3, 23, 0, "(ARM Cortex M0+) ATSAMC21G18", 256},
      {160, 3, 1, 0, "unknown SAMC21", 256},
      {160, 0, 23, 0, "unknown SAMC21", -1},
      {161, 3, 23, 0, "unknown SAMC", -1},
      {175, 3, 23, 0, "unknown SAMC", -1},
      {176, 3, 23, 0, "unknown processor", -1},
      {255, 0, 0, 0, "unknown processor", -1},
  };
  // Every row fails on the same EXPECT line, so the trace names the row's inputs.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << c.type << " family " << c.family << " id " << c.deviceId);
    // The table holds ints, while the function takes the type and device id as uint8_t. All rows
    // stay within 0..255.
    const ProcessorIdentity id = IdentifyProcessor(static_cast<uint8_t>(c.type), c.family,
                                                   static_cast<uint8_t>(c.deviceId), c.idWord);
    EXPECT_EQ(id.processorName, c.name);
    EXPECT_EQ(id.pageSize, c.pageSize);
  }
}

// Expected values for one key: acceptedStems is a ';'-separated list, or the name itself when the
// row has no list.
struct HardwareNameCase {
  uint16_t key;
  const char* name;
  const char* stems;
};

// Keys without a row split at 0x8000. 0x0000 to 0x7FFF give "unknown ignition", and 0x8000 and
// above give "unknown device", as 0x7FFF and 0x8000 show.
TEST(IdentifyHardware, NamesAndStemsByKey) {
  const HardwareNameCase cases[] = {
      {0x1042, "Zentor4", "Zentor4;Zentor4_sim"},
      // A row without a stem list accepts its name.
      {0x1050, "Zentor5", "Zentor5"},
      // Two board revisions share a row; the key after them is unknown.
      {0x1004, "Kestrel2", "Kestrel2"},
      {0x1005, "Kestrel2", "Kestrel2"},
      {0x1006, "unknown ignition", "unknown ignition"},
      {0x0000, "unknown ignition", "unknown ignition"},
      {0x7FFF, "unknown ignition", "unknown ignition"},
      {0x8000, "unknown device", "unknown device"},
      {0x8001, "Ignition tester T3", "Tester3;TesterT3"},
      {0xFFFF, "unknown device", "unknown device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "key 0x" << c.key);
    // With no device stamp and no file, no comparison can set a flag, so matchFlags must stay 0.
    // Customer 7 must come back unchanged.
    const HardwareIdentity id = IdentifyHardware(c.key, 7, std::nullopt, std::nullopt);
    EXPECT_EQ(id.hardwareName, c.name);
    EXPECT_EQ(id.acceptedStems, c.stems);
    EXPECT_EQ(id.hardwareCustomer, 7);
    EXPECT_EQ(id.matchFlags, 0);
  }
}

// The simulated unit's profiles and the sample firmware files rely on these rows.
TEST(IdentifyHardware, ProfileKeysHaveRows) {
  // FindHardwareKey returns nullptr for a key without a row. The name lookup after the loop
  // dereferences it directly.
  for (uint16_t key : {0x1042, 0x1088, 0x2010, 0x3001, 0x4020, 0x8001}) {
    EXPECT_NE(FindHardwareKey(key), nullptr) << std::hex << key;
  }
  EXPECT_EQ(FindHardwareKey(0x1088)->name, "Zentor2 CAL");
}

// stems of nullopt means no stem list at all. flags is the expected MATCH_ bitmask.
struct MatchCase {
  std::optional<std::string_view> stems;
  const char* name;
  int customer;
  int flags;
};

// A stem matches only as a token: at the start of the name or after '_' or '+', and followed by
// '_', '-' or '.'. "xZentor4_B" and "Zentor4 B" fail. The customer character after the last '_' is
// compared only when the name has one, so "old_Zentor4-x.hex" passes with any customer.
TEST(IdentifyMatch, FileNameRules) {
  const MatchCase cases[] = {
      {"Zentor4", "Zentor4_B.hex", 201, 0},
      {"Zentor4", "Zentor4_B.hex", 0, MATCH_WRONG_CUSTOMER},
      {"Zentor4", "Zentor4_v12_B.hex", 201, 0},
      {"Zentor4", "Zentor4_7.hex", 7, 0},
      {"Zentor4", "Zentor4_7.hex", 201, MATCH_WRONG_CUSTOMER},
      {"Zentor4", "Zentor45.hex", 0, MATCH_WRONG_HARDWARE},
      // Token after '_', followed by '-', no customer letter.
      {"Zentor4", "old_Zentor4-x.hex", 0, 0},
      {"Zentor4", "old_Zentor4-x.hex", 201, 0},
      {"Zentor4", "150123B+Zentor4.hex", 0, 0},
      {"Zentor4", "xZentor4_B.hex", 201, MATCH_WRONG_HARDWARE},
      {"Zentor4", "Zentor4", 0, MATCH_WRONG_HARDWARE},  // nothing behind the stem
      {"Zentor4", "Zentor4 B.hex", 0, MATCH_WRONG_HARDWARE},
      // Only 'A'..'Z' are folded, on both sides.
      {"ZENTOR4", "zentor4_b.hex", 201, 0},
      {"Zentor4;Zentor4_sim", "Zentor4_sim_3.hex", 3, 0},
      {"Zentor4;Zentor4_sim", "150101A_Zentor4_sim.hex", 3, 0},
      // A stem that is no token must not hide a later stem or a later occurrence.
      {"Zentor2C;Zentor2CAL;", "Zentor2CAL_B.hex", 201, 0},
      {"Zentor4", "Zentor4_Zentor4x.hex", 0, 0},
      {"Zentor4", "Zentor4x_Zentor4.hex", 0, 0},
      // Empty stems (trailing or doubled ';', or no stem at all) match nothing.
      {"Zentor4;", "Zentor4_1.hex", 1, 0},
      {";;", "Zentor4_1.hex", 1, MATCH_WRONG_HARDWARE},
      {"", "Zentor4_1.hex", 1, MATCH_WRONG_HARDWARE},
      {std::nullopt, "Zentor45.hex", 0, 0},
      // Paths: only the name is matched against the stems and the customer letter.
      {"Zentor4", "/srv/fw/Zentor4_B.hex", 201, 0},
      {"Zentor4", "C:\\fw\\Zentor4_B.hex", 0, MATCH_WRONG_CUSTOMER},
      {"Zentor4", "/srv/Zentor4_fw/Other_B.hex", 201, MATCH_WRONG_HARDWARE},
      {"Zentor4", "/srv/fw.d_B/Zentor4", 0, MATCH_WRONG_HARDWARE},
      {"Zentor4", "/srv/fw.d_B/Zentor4-x", 0, 0},
      // Bootloader images, after either separator and in any case.
      {"Zentor4", "/srv/fw/Bootloader/Zentor4_B.hex", 201, MATCH_BOOTLOADER_FILE},
      {"Zentor4", "C:\\FW\\BOOTLOADER_m128.hex", 201, MATCH_BOOTLOADER_FILE},
      {" ", "D:\\images\\bl128w_v2.hex", 0, MATCH_BOOTLOADER_FILE},
      {" ", "/images/BL128W.hex", 0, MATCH_BOOTLOADER_FILE},
      {" ", "bootloader.hex", 0, MATCH_BOOTLOADER_FILE},
      {"Zentor4", "/srv/fw/Zentor4_nobootloader_B.hex", 201, 0},
  };
  // value_or prints "(none)" for a row without a stem list, so the trace can still print the row.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " stems " << c.stems.value_or("(none)")
                                    << " customer " << c.customer);
    // Customer codes such as 201 fit in a byte; the cast only matches the parameter type.
    EXPECT_EQ(MatchFileToHardware(c.name, c.stems, static_cast<uint8_t>(c.customer)), c.flags);
  }
}

// The code comes from the single character between the last '_' and the extension, or the end of
// the name. Digits give 0..9 and letters in either case give 200..225: 'Z' is 25 past 'A', so 225.
// Two characters, symbols, a multibyte character or no '_' give -1. A dot inside a folder name
// does not count as an extension.
TEST(IdentifyCustomer, CodeFromFileName) {
  const std::pair<const char*, int> cases[] = {
      {"Zentor4_v12_B.hex", 201},
      {"Zentor4_b.hex", 201},
      {"x_A.hex", 200},
      {"x_Z.mot", 225},
      {"x_z.mot", 225},
      {"x_0.hex", 0},
      {"x_9.hex", 9},
      {"Zentor4_B", 201},  // no extension: the end of the name
      {"_B.hex", 201},
      {"Zentor4.hex", -1},
      {"x_BB.hex", -1},
      {"x_#.hex", -1},
      {"x_\xC3\x89.hex", -1},
      {"B.hex", -1},
      {".hex", -1},
      {"", -1},
      {"/srv/fw/Zentor4_C.hex", 202},
      {"/srv/fw.d_B/Zentor4", -1},  // a folder's dot is no extension
      {"C:\\fw_B.d\\Zentor4", -1},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(CustomerCodeFromFileName(name), code) << name;
}

// CustomerChar reverses the code. Codes 10..199, which no file name produces, show as '?'.
TEST(IdentifyCustomer, DisplayCharacter) {
  EXPECT_EQ(CustomerChar(0), '0');
  EXPECT_EQ(CustomerChar(9), '9');
  EXPECT_EQ(CustomerChar(200), 'A');
  EXPECT_EQ(CustomerChar(201), 'B');
  EXPECT_EQ(CustomerChar(225), 'Z');
  EXPECT_EQ(CustomerChar(10), '?');
  EXPECT_EQ(CustomerChar(199), '?');
  // Round trip: "x_q.hex" gives code 216, which prints as 'Q'. This is why the expected character
  // is folded to upper case.
  for (const char* name : {"x_0.hex", "x_7.hex", "x_A.hex", "x_q.hex", "x_Z.hex"}) {
    const int code = CustomerCodeFromFileName(name);
    const char c = name[2];
    EXPECT_EQ(CustomerChar(static_cast<uint8_t>(code)), c >= 'a' ? c - 'a' + 'A' : c) << name;
  }
}

// A letter byte with bit 0x80 set marks a stable release of that letter.
constexpr uint8_t kB = 'B';
constexpr uint8_t kBStable = 'B' | 0x80;

// Each stamp is letter, year, month, day, but the comparison takes year first and the letter last.
// An unset 0xFF byte ranks below any set value, checked from the first byte onward, before the
// dates are weighed.
TEST(IdentifyStamps, CompareOrdersYearMonthDayLetter) {
  struct Case {
    VersionStamp a, b;
    int result;
  };
  const Case cases[] = {
      {{kB, 23, 1, 15}, {kB, 23, 1, 15}, 0},
      {{kB, 23, 1, 16}, {kB, 23, 1, 15}, 1},
      {{kB, 23, 1, 15}, {kB, 23, 2, 15}, -1},
      {{kB, 24, 1, 15}, {kB, 23, 1, 15}, 1},
      {{'C', 23, 1, 15}, {kB, 23, 1, 15}, 1},
      // The year decides before month, day and letter.
      {{'A', 1, 1, 16}, {'Z' | 0x80, 31, 12, 15}, 1},
      // A stable release ranks above every plain letter of the same day.
      {{kBStable, 23, 1, 15}, {kB, 23, 1, 15}, 1},
      {{kBStable, 23, 1, 15}, {'Z', 23, 1, 15}, 1},
      // An unset byte ranks below a set one, from byte 0 on, whatever the dates.
      {{0xFF, 23, 1, 99}, {kB, 1, 1, 6}, -1},
      {{kB, 1, 1, 6}, {0xFF, 23, 1, 99}, 1},
      {{kB, 23, 1, 15}, {kB, 23, 1, 0xFF}, 1},
      {{kB, 23, 0xFF, 99}, {0xFF, 23, 1, 15}, 1},
      {kNoStamp, kNoStamp, 0},
      {kNoStamp, {'@', 1, 1, 0}, -1},
      // Unset in the same byte on both sides: the dates decide.
      {{0xFF, 23, 1, 15}, {0xFF, 23, 1, 16}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << StampText(c.a) << " vs " << StampText(c.b));
    EXPECT_EQ(CompareStamps(c.a, c.b), c.result);
    // Each row is also checked reversed with the negated result, so a one-sided comparison fails
    // too.
    EXPECT_EQ(CompareStamps(c.b, c.a), -c.result);
  }
}

// Stamps come from the file names only: the files do not exist.
class IdentifyHardwareFile : public testing::Test {
 protected:
  // Every case in the fixture starts in run mode 0.
  void SetUp() override { startup_.SetRunMode(0); }
  ScopedStartupState startup_;
};

// deviceStamp of nullopt skips the stamp check. Any other value is compared with the stamp read
// from the file name.
struct HardwareFileCase {
  uint16_t key;
  int customer;
  std::optional<VersionStamp> deviceStamp;
  const char* path;
  int flags;
};

TEST_F(IdentifyHardwareFile, FlagsForFiles) {
  // The rows read "150123B" as day 15, month 01, year 23 with letter B. The equal stamp {kB, 23,
  // 1, 15} gives no flag, one day later sets MATCH_OLDER_THAN_DEVICE, and one day earlier does
  // not.
  const VersionStamp newer = {kB, 23, 1, 16};
  const VersionStamp older = {kB, 23, 1, 14};
  const HardwareFileCase cases[] = {
      {0x1042, 201, std::nullopt, "/fw/Zentor4_B.hex", 0},
      {0x1042, 0, std::nullopt, "/fw/Zentor4_B.hex", MATCH_WRONG_CUSTOMER},
      {0x1042, 0, std::nullopt, "/fw/Zentor45.hex", MATCH_WRONG_HARDWARE},
      {0x1042, 0, std::nullopt, "/fw/old_Zentor4-x.hex", 0},
      {0x1042, 3, std::nullopt, "/fw/150123B_Zentor4_sim_3.hex", 0},
      {0x1088, 201, std::nullopt, "/fw/150123B_Zentor2CAL_B.hex", 0},
      {0x1042, 0, std::nullopt, "C:\\fw\\Zentor4.hex", 0},
      // An unknown key accepts nothing.
      {0x0000, 0, std::nullopt, "/fw/Zentor4.hex", MATCH_WRONG_HARDWARE},
      // Bootloader images, whatever the stems.
      {0x1042, 201, std::nullopt, "/fw/Bootloader/Zentor4_B.hex", MATCH_BOOTLOADER_FILE},
      {0x1042, 201, std::nullopt, "C:\\FW\\bootloader_m128.hex", MATCH_BOOTLOADER_FILE},
      {0x1042, 201, std::nullopt, "/fw/BL128W.hex", MATCH_BOOTLOADER_FILE},
      {0x1042, 201, std::nullopt, "bootLoader.hex", MATCH_BOOTLOADER_FILE},
      // The unit's firmware against the file's stamp.
      {0x1042, 201, newer, "/fw/150123B_Zentor4_B.hex", MATCH_OLDER_THAN_DEVICE},
      {0x1042, 201, older, "/fw/150123B_Zentor4_B.hex", 0},
      {0x1042, 201, VersionStamp{kB, 23, 1, 15}, "/fw/150123B_Zentor4_B.hex", 0},
      {0x1042, 201, VersionStamp{kBStable, 23, 1, 15}, "/fw/150123B_Zentor4_B.hex",
       MATCH_OLDER_THAN_DEVICE},
      {0x1042, 201, kNoStamp, "/fw/150123B_Zentor4_B.hex", 0},
      {0x1042, 0, newer, "/fw/150123B_Zentor45_B.hex",
       MATCH_OLDER_THAN_DEVICE | MATCH_WRONG_HARDWARE},
      {0x1042, 201, newer, "/fw/bootloader/150123B_x.hex",
       MATCH_OLDER_THAN_DEVICE | MATCH_BOOTLOADER_FILE},
      // A file without a readable stamp is older than any set stamp.
      {0x1042, 201, older, "/nonexistent/Zentor4_B.hex", MATCH_OLDER_THAN_DEVICE},
  };
  // None of these paths exists. Stamps come only from the names, and a name without a stamp ranks
  // as older than any set unit stamp.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " customer " << c.customer);
    // The path fills the optional file argument, unlike the nullopt used in NamesAndStemsByKey.
    const HardwareIdentity id =
        IdentifyHardware(c.key, static_cast<uint8_t>(c.customer), c.deviceStamp, c.path);
    EXPECT_EQ(id.matchFlags, c.flags);
  }
}

}  // namespace
}  // namespace sparvane
