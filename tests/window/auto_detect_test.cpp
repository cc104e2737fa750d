/*
 * Tests the automatic firmware search. Each table case builds a firmware tree in a temporary
 * folder and hands AutoDetector::Detect a device head made by Head. It then checks the file or
 * text chosen, the stamps listed, the single warning given when more than one file fits, and
 * whether an upload is wanted. Further tests cover four things: an unreachable folder stays
 * reported until a new detector is made, a Detect call from inside the warning callback returns
 * busy at once, the sample tree serves every correct simulated profile, and the wildcard matcher.
 */
#include "window/auto_detect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "jobs/identify.h"
#include "sim/profile.h"
#include "temp_dir.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uint16_t kZentor4 = 0x1042;     // one row for every customer: zentor4/
constexpr uint16_t kZentor2Cal = 0x1088;  // rows for customers 0, 2 and 3 only
constexpr uint16_t kZentor5 = 0x1050;     // a known unit automatic mode does not know
constexpr uint8_t kCustomerB = 201;
constexpr VersionStamp kUnitStamp = {'A' | 0x80, 1, 12, 25};  // 251201A+

// Builds the DeviceHead the detector reads. The hardware name and accepted stems come from
// IdentifyHardware for this key and customer. Of the info block, only the hex stamp and the boot
// state are written at their offsets.
DeviceHead Head(uint16_t key, uint8_t customer, int firmwareState, uint8_t bootState,
                VersionStamp hexStamp) {
  DeviceHead h;
  const HardwareIdentity id = IdentifyHardware(key, customer, std::nullopt, std::nullopt);
  h.hwTableState = 0;
  h.firmwareState = firmwareState;
  h.hardwareKey = key;
  h.hardwareName = id.hardwareName;
  h.acceptedStems = id.acceptedStems;
  h.hardwareCustomer = customer;
  // Every info byte except the stamp and the boot state written below is left at 0xFF.
  h.info.fill(0xFF);
  std::copy(hexStamp.begin(), hexStamp.end(), h.info.begin() + INFO_HEX_STAMP);
  h.info[INFO_BOOT_STATE] = bootState;
  return h;
}

// Creates any missing parent folders, then writes a file holding one Intel HEX end-of-file record.
// The tests here depend on the file's name and existence, not on its firmware.
void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << ":00000001FF\n";
}

// One table row. The fields up to autoUpload set up the tree and the head; the fields after it are
// the expected result. The defaults describe a zentor4 unit of customer 201 with stable firmware
// and auto upload on, and expect no file, no text and nothing searched.
struct DetectCase {
  const char* name;
  std::vector<std::string> files = {};  // under the firmware root
  uint16_t key = kZentor4;
  uint8_t customer = kCustomerB;
  int firmwareState = 0;
  uint8_t bootState = kStableFirmware;
  VersionStamp unitStamp = {'A', 1, 1, 24};
  bool autoUpload = true;
  // EditFile afterwards: a file under the root, a text, or none (keeps its text).
  std::optional<std::string> file = {};
  std::optional<std::string> text = {};
  // count is how many files fit; stamps is the list the detector reports, which the TenFiles row
  // shows is cut to eight.
  int count = 0;
  std::vector<std::string> stamps = {};
  bool upload = false;
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const DetectCase& c, std::ostream* os) {
  *os << c.name;
}

class DetectTable : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTable, FindsTheNewestFittingFileAndAppliesTheUploadRule) {
  const DetectCase& c = GetParam();
  TempDir root;
  // Both folders exist in every row, so no row takes the unreachable-folder path, which is tested
  // on its own below.
  fs::create_directories(root.File("zentor4"));
  fs::create_directories(root.File("zentor2/cal"));
  for (const std::string& f : c.files) Touch(root.File(f));
  AutoDetector detector(root.Path());
  std::vector<std::string> warnings;
  // The callback collects warnings so the test can check there is exactly one when several files
  // fit and none otherwise.
  const AutoDetection d =
      detector.Detect(Head(c.key, c.customer, c.firmwareState, c.bootState, c.unitStamp),
                      c.autoUpload, [&](const std::string& w) { warnings.push_back(w); });

  // Three outcomes are possible. A file is adopted both as the edit text and as detectedPath; a
  // message text is shown with detectedPath left empty; or there is no edit text and no search.
  if (c.file) {
    ASSERT_TRUE(d.editFile);
    EXPECT_EQ(*d.editFile, root.File(*c.file));
    EXPECT_EQ(d.detectedPath, root.File(*c.file));
  } else if (c.text) {
    ASSERT_TRUE(d.editFile);
    EXPECT_EQ(*d.editFile, *c.text);
    EXPECT_EQ(d.detectedPath, "") << "a text is never adopted as the operator's file";
  } else {
    EXPECT_FALSE(d.editFile) << *d.editFile;
    EXPECT_FALSE(d.searched);
  }
  EXPECT_EQ(d.search.count, c.count);
  EXPECT_EQ(d.search.stamps, c.stamps);
  // With two or more fitting files, exactly one warning is raised, and its text is AutoWarningText
  // applied to the reported stamps.
  if (c.count > 1) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], AutoWarningText(c.stamps));
  } else {
    EXPECT_TRUE(warnings.empty());
  }
  EXPECT_EQ(d.uploadWanted, c.upload);
}

// Yields ten names, newest first: 260110B down to 260101B, with %02d giving two-digit days. The
// expected result takes day 10 but reports stamps in ascending order, cut to the first eight.
std::vector<std::string> TenFiles() {
  std::vector<std::string> files;
  for (int day = 10; day >= 1; --day) {
    char name[64];
    std::snprintf(name, sizeof name, "zentor4/2601%02dB_Zentor4_sim.hex", day);
    files.push_back(name);
  }
  return files;
}

// The rows cover newer, equal and older stamps, auto upload off, case-blind names, names of other
// hardware and customers, customer-specific keys, a key outside the table, and no fitting file.
// The lambda names each instance after the row's name.
INSTANTIATE_TEST_SUITE_P(
    AutoMode, DetectTable,
    ::testing::Values(
        DetectCase{.name = "OneNewerFile",
                   .files = {"zentor4/251201A+_Zentor4_sim.hex"},
                   .file = "zentor4/251201A+_Zentor4_sim.hex",
                   .count = 1,
                   .stamps = {"251201A"},
                   .upload = true},
        // Names are listed in byte order: '.' before '_'.
        DetectCase{.name = "EqualStampsTakeTheFirstListed",
                   .files = {"zentor4/251201A+_Zentor4_sim.hex", "zentor4/251201A+_Zentor4.hex"},
                   .file = "zentor4/251201A+_Zentor4.hex",
                   .count = 2,
                   .stamps = {"251201A", "251201A"},
                   .upload = true},
        DetectCase{.name = "TenFilesListEightTakeTheNewest",
                   .files = TenFiles(),
                   .file = "zentor4/260110B_Zentor4_sim.hex",
                   .count = 10,
                   .stamps = {"260101B", "260102B", "260103B", "260104B", "260105B", "260106B",
                              "260107B", "260108B"},
                   .upload = true},
        DetectCase{.name = "UnitWithoutStableFirmwareTakesAnyValidFile",
                   .files = {"zentor4/240101A_Zentor4_sim.hex"},
                   .firmwareState = 255,
                   .unitStamp = kUnitStamp,
                   .file = "zentor4/240101A_Zentor4_sim.hex",
                   .count = 1,
                   .stamps = {"240101A"},
                   .upload = true},
        DetectCase{.name = "EqualStampNoUpload",
                   .files = {"zentor4/251201A+_Zentor4_sim.hex"},
                   .unitStamp = kUnitStamp,
                   .file = "zentor4/251201A+_Zentor4_sim.hex",
                   .count = 1,
                   .stamps = {"251201A"},
                   .upload = false},
        DetectCase{.name = "AutoUploadOffNeverUploads",
                   .files = {"zentor4/251201A+_Zentor4_sim.hex"},
                   .firmwareState = 255,
                   .autoUpload = false,
                   .file = "zentor4/251201A+_Zentor4_sim.hex",
                   .count = 1,
                   .stamps = {"251201A"},
                   .upload = false},
        DetectCase{.name = "CaseIgnoredOtherCustomerAndHardwareLeftOut",
                   .files = {"zentor4/251201A+_ZENTOR4_SIM.HEX", "zentor4/251202A+_Zentor4_C.hex",
                             "zentor4/251203A+_Zentor45.hex", "zentor4/251204A+_Zentor4.mot"},
                   .file = "zentor4/251201A+_ZENTOR4_SIM.HEX",
                   .count = 1,
                   .stamps = {"251201A"},
                   .upload = true},
        DetectCase{.name = "CustomerRowKeyWithAnotherCustomerSearchesNothing",
                   .files = {"zentor2/cal/251201A+_Zentor2C_sim.hex"},
                   .key = kZentor2Cal,
                   .customer = 1,
                   .firmwareState = 255},
        DetectCase{.name = "CustomerRowKeyWithItsCustomer",
                   .files = {"zentor2/cal/251201A+_Zentor2C_sim.hex"},
                   .key = kZentor2Cal,
                   .customer = 0,
                   .file = "zentor2/cal/251201A+_Zentor2C_sim.hex",
                   .count = 1,
                   .stamps = {"251201A"},
                   .upload = true},
        DetectCase{.name = "KeyNotInTable",
                   .files = {"zentor4/251201A+_Zentor5.hex"},
                   .key = kZentor5,
                   .text = kAutoNotInTable},
        DetectCase{.name = "NoFittingFile",
                   .files = {"zentor4/251201A+_Pyron4.hex"},
                   .firmwareState = 255,
                   .text = kAutoNoFile}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return info.param.name; });

// Eight is the longest stamp list the TenFiles row produces, so this fixes the length of the
// longest warning.
TEST(AutoWarning, EightStampsMakeTwoHundredFiftySixCharacters) {
  EXPECT_EQ(AutoWarningText(std::vector<std::string>(8, "251201A")).size(), 256u);
}

// The root has no zentor4 folder. The head carries firmwareState 255 and kNoStamp, so only the
// missing folder stops the search.
TEST(AutoDetect, AnUnreachableDirectoryStaysUnreachableUntilANewDetector) {
  TempDir root;
  const DeviceHead head = Head(kZentor4, kCustomerB, 255, 0xFF, kNoStamp);
  AutoDetector detector(root.Path());
  const AutoDetection first = detector.Detect(head, true, {});
  // The expected text carries the folder path with a trailing slash, formatted into
  // kAutoDirNotAccessible's single %s.
  const std::string dir = root.Path() + "/zentor4/";
  char expected[512];
  std::snprintf(expected, sizeof expected, kAutoDirNotAccessible, dir.c_str());
  ASSERT_TRUE(first.editFile);
  EXPECT_EQ(*first.editFile, expected);
  EXPECT_TRUE(detector.ShareUnreachable());
  EXPECT_FALSE(first.uploadWanted);
  EXPECT_EQ(first.detectedPath, "");

  // The share comes back: this detector still says it is gone, as it told the operator.
  Touch(root.File("zentor4/251201A+_Zentor4_sim.hex"));
  // The folder now holds a fitting file, yet this detector still returns the same text and wants
  // no upload.
  const AutoDetection second = detector.Detect(head, true, {});
  ASSERT_TRUE(second.editFile);
  EXPECT_EQ(*second.editFile, expected);
  EXPECT_FALSE(second.uploadWanted);

  // A detector built fresh on the same root searches again, adopts the file and wants an upload.
  AutoDetector restarted(root.Path());
  const AutoDetection third = restarted.Detect(head, true, {});
  EXPECT_EQ(third.detectedPath, root.File("zentor4/251201A+_Zentor4_sim.hex"));
  EXPECT_TRUE(third.uploadWanted);
}

// Two fitting files make the outer Detect call its warning callback. Inside it, a second Detect on
// the same detector must come back busy with no file and no upload, without calling its own
// callback. The outer call still finishes and adopts 251202A+, the newer stamp.
TEST(AutoDetect, ASearchInsideTheWarningReturnsAtOnce) {
  TempDir root;
  Touch(root.File("zentor4/251201A+_Zentor4_sim.hex"));
  Touch(root.File("zentor4/251202A+_Zentor4_sim.hex"));
  const DeviceHead head = Head(kZentor4, kCustomerB, 255, 0xFF, kNoStamp);
  AutoDetector detector(root.Path());
  std::optional<AutoDetection> inner;
  const AutoDetection outer = detector.Detect(head, true, [&](const std::string&) {
    inner = detector.Detect(head, true, [](const std::string&) { ADD_FAILURE(); });
  });
  ASSERT_TRUE(inner);
  EXPECT_TRUE(inner->busy);
  EXPECT_FALSE(outer.busy);
  EXPECT_FALSE(inner->editFile);
  EXPECT_FALSE(inner->uploadWanted);
  EXPECT_EQ(outer.detectedPath, root.File("zentor4/251202A+_Zentor4_sim.hex"));
}

// The README's sample tree holds a file for every simulated unit where the table looks.
TEST(AutoDetect, TheSampleTreeHasAFileForEverySimulatedUnit) {
  // Uses the examples/firmware tree under the source folder, the one described in the README.
  const std::string root = std::string(SPARVANE_SOURCE_DIR) + "/examples/firmware";
  for (const sim::Profile& p : sim::Profiles()) {
    // Only correct-variant profiles are checked. Each gets a fresh detector and a head with
    // firmwareState 255, and must find exactly one file and want an upload.
    if (p.variant != sim::Variant::kCorrect) continue;
    AutoDetector detector(root);
    const AutoDetection d =
        detector.Detect(Head(p.hardwareKey, p.customerCode, 255, 0xFF, kNoStamp), true, {});
    EXPECT_EQ(d.search.count, 1) << p.name << ": " << d.editFile.value_or("");
    EXPECT_TRUE(d.uploadWanted) << p.name;
  }
}

// The rows show four rules: '*' matches any run, including an empty one as in "Zentor4.hex";
// letters match regardless of case; each literal piece must appear in order; and the pattern's end
// must meet the name's end, so "hex.bak" and "a.hexhex" fail.
TEST(WildcardMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*Zentor4*.hex", "251201A+_zentor4_sim.HEX", true},
      {"*Zentor4*.hex", "251201A+_Zentor4.hex.bak", false},
      {"*Zentor4*.hex", "Zentor4.hex", true},
      {"*Zentor4*.hex", "Zentor.hex", false},
      {"*a*b*.hex", "xaxxbx.hex", true},
      {"*.hex", "a.hexhex", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.name;
}

}  // namespace
}  // namespace sparvane
