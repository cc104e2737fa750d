// Special updater creation: the names it takes and refuses, where the updater
// goes, what its package holds, and that a creation that fails or dies half-way
// never leaves an updater at the output path.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file_contents.h"
#include "files/hex_file.h"
#include "files/ridid.h"
#include "files/startup_state.h"
#include "files/version_marks.h"
#include "scoped_startup_state.h"
#include "temp_dir.h"
#include "window/create_updater.h"
#include "window/updater_paths.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kZentor4Example = SPARVANE_SOURCE_DIR "/examples/251201A+_Zentor4_sim.hex";
constexpr const char* kFirmware = "230115b_Zentor4_sim.hex";
constexpr const char* kMark = "240301a";

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ExampleText() {
  const Bytes b = testing::ReadBytes(kZentor4Example);
  return std::string(b.begin(), b.end());
}

// One Intel HEX record with its checksum.
std::string Record(uint16_t address, uint8_t type, const Bytes& data) {
  Bytes all = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
  all.insert(all.end(), data.begin(), data.end());
  uint8_t sum = 0;
  std::string text = ":";
  char hex[3];
  for (uint8_t b : all) {
    sum = uint8_t(sum + b);
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  std::snprintf(hex, sizeof hex, "%02X", uint8_t(-sum));
  return text + hex + "\r\n";
}

// One byte at a 32-bit address.
std::string ByteAt(uint32_t address) {
  return Record(0, 4, {uint8_t(address >> 24), uint8_t(address >> 16)}) +
         Record(uint16_t(address), 0, {0x55}) + Record(0, 1, {});
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class CreateUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stand-in for the program: its bytes and permission bits are all that count.
    WriteAll(Program(), std::string(1000, 'P'));
    fs::permissions(Program(), fs::perms(0751));
  }
  std::string Program() const { return dir.File(std::string(kMark) + "_sparvane"); }
  std::string Firmware(const std::string& name, const std::string& text) const {
    WriteAll(dir.File(name), text);
    return dir.File(name);
  }
  UpdaterRequest Request(const std::string& firmware) const {
    return {.program = Program(), .buildMark = kMark, .firmware = firmware};
  }

  testing::TempDir dir;
};

TEST(UpdaterPaths, OutputBesideTheFirmware) {
  struct Case {
    const char* firmware;
    const char* output;
  };
  const Case cases[] = {
      {"/fw/230115b_Zentor_v12.hex", "/fw/230115b_Zentor_v12_uploader.exe"},
      {"D:\\fw\\230115b_Zentor_v12.hex", "D:\\fw\\230115b_Zentor_v12_uploader.exe"},
      {"/fw/230115b_Zentor_HW1.mot", "/fw/230115b_Zentor_Al_box_uploader.exe"},
      {"/fw/230115b_Zentor_HW2.mot", "/fw/230115b_Zentor_plastic_box_uploader.exe"},
      {"/fw/230115b_Zentor.mot", "/fw/230115b_Zentor_uploader.exe"},
      {"/fw/230115b_Zentor", "/fw/230115b_Zentor_uploader.exe"},
      // The first rule that finds something wins, wherever it lies.
      {"/fw/230115b_Zentor.hex_HW1.mot", "/fw/230115b_Zentor.hex_Al_box_uploader.exe"},
      {"/fw/230115b_Zentor.hex.mot", "/fw/230115b_Zentor_uploader.exe"},
      // Case matters.
      {"/fw/230115b_Zentor.HEX", "/fw/230115b_Zentor.HEX_uploader.exe"},
      {"/fw/230115b_Zentor_hw1.mot", "/fw/230115b_Zentor_hw1_uploader.exe"},
      // A folder's name is not searched: the updater stays beside the firmware.
      {"/fw.hex.d/230115b_Zentor.mot", "/fw.hex.d/230115b_Zentor_uploader.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdaterOutputPath(c.firmware), c.output) << c.firmware;
}

TEST(UpdaterPaths, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  const Case cases[] = {
      {"/fw/230115b_Zentor.hex", "/fw", "230115b_Zentor.hex"},
      {"D:\\fw\\230115b_Zentor.hex", "D:\\fw", "230115b_Zentor.hex"},
      {"230115b_Zentor.hex", "\\", "230115b_Zentor.hex"},
      {"/fw/230115b_Zentor.hex.", "/fw", "230115b_Zentor.hex"},
      {"/230115b_Zentor.hex", "\\", "230115b_Zentor.hex"},
  };
  for (const Case& c : cases) {
    const SplitPathResult r = SplitPath(c.path);
    EXPECT_EQ(r.dir, c.dir) << c.path;
    EXPECT_EQ(r.name, c.name) << c.path;
  }
}

// Every refusal ends the creation with its message before anything is written.
TEST_F(CreateUpdaterTest, RefusalsWriteNothing) {
  const std::string longName = "230115b_Zentor4_" + std::string(40, 'x') + ".hex";
  struct Case {
    const char* what;
    std::string firmware;  // the file's name in the folder
    std::string text;      // the file's content; "" = no such file
    std::string buildMark;
    std::string box;
    UpdaterFailure failure;
  };
  const std::string example = ExampleText();
  const Case cases[] = {
      {"no version mark", "Zentor4_sim.hex", example, kMark,
       "Hex name missing version mark - yymmddx-\nZentor4_sim.hex", UpdaterFailure::kRefused},
      {"digit missing", "23011b_Zentor4_sim.hex", example, kMark,
       "Hex name missing version mark - yymmddx-\n23011b_Zentor4_sim.hex",
       UpdaterFailure::kRefused},
      // Start-up drops a firmware entry whose 7th character is an upper-case
      // letter, so its updater could never run.
      {"upper-case 7th character", "230115B_Zentor4_sim.hex", example, kMark,
       "Hex name missing version mark - yymmddx-\n230115B_Zentor4_sim.hex",
       UpdaterFailure::kRefused},
      {"customer-coded name", "230115b_Zentor4_B.hex", example, kMark,
       "Hex name not accepted\n230115b_Zentor4_B.hex", UpdaterFailure::kRefused},
      {"no key's stem", "230115b_Falcon9.hex", example, kMark,
       "Hex name not accepted\n230115b_Falcon9.hex", UpdaterFailure::kRefused},
      {"demonstration board", "230115b_demo_m128.hex", example, kMark,
       "Hex name not accepted\n230115b_demo_m128.hex", UpdaterFailure::kRefused},
      {"neither .hex nor .mot", "230115b_Zentor4_sim.ihx", example, kMark,
       "Hex name not accepted\n230115b_Zentor4_sim.ihx", UpdaterFailure::kRefused},
      {"longer than an entry name", longName, example, kMark, "Hex name not accepted\n" + longName,
       UpdaterFailure::kRefused},
      {"no build mark", kFirmware, example, "",
       "Exe name missing version mark - yymmddx\n" + Program(), UpdaterFailure::kRefused},
      {"upper-case build mark", kFirmware, example, "240301A",
       "Exe name missing version mark - yymmddx\n" + Program(), UpdaterFailure::kRefused},
      {"no firmware file", kFirmware, "", kMark,
       "Hex file can't be open ! \n" + dir.File(kFirmware), UpdaterFailure::kFile},
      {"data at 250000", kFirmware, ByteAt(250000), kMark,
       "HEX load error\nLoadHex: Address space overflow (line:2) !", UpdaterFailure::kFile},
      {"not a firmware image", kFirmware, "hello\n", kMark,
       "HEX load error\nLoadHex: Unexpected end of file !", UpdaterFailure::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string firmware = dir.File(c.firmware);
    if (!c.text.empty()) WriteAll(firmware, c.text);
    const std::set<std::string> before = Listing(dir.Path());
    UpdaterRequest request = Request(firmware);
    request.buildMark = c.buildMark;
    const UpdaterOutcome o = CreateUpdater(request);
    EXPECT_FALSE(o.created);
    EXPECT_EQ(o.box, c.box);
    EXPECT_EQ(o.failure, c.failure);
    EXPECT_EQ(o.status, "");
    EXPECT_EQ(o.acceptedKeys, "");
    EXPECT_EQ(Listing(dir.Path()), before);
    fs::remove(firmware);
  }
}

TEST_F(CreateUpdaterTest, DataJustBelow250000Loads) {
  const UpdaterOutcome o = CreateUpdater(Request(Firmware(kFirmware, ByteAt(249999))));
  EXPECT_TRUE(o.created) << o.box << o.status;
}

TEST_F(CreateUpdaterTest, ProgramAndOutputThatCannotBeOpened) {
  const std::string firmware = Firmware(kFirmware, ExampleText());
  UpdaterRequest request = Request(firmware);
  request.program = dir.File("240301a_missing");
  UpdaterOutcome o = CreateUpdater(request);
  EXPECT_EQ(o.box, "Exe file can't be open ! \n" + request.program);
  EXPECT_EQ(o.detail, "No such file or directory");

  const std::string output = dir.File("230115b_Zentor4_sim_uploader.exe");
  fs::create_directory(output);
  o = CreateUpdater(Request(firmware));
  EXPECT_EQ(o.box, "Output file can't be open ! \n" + output);
  EXPECT_EQ(o.failure, UpdaterFailure::kFile);
  EXPECT_TRUE(fs::is_directory(output));
}

TEST_F(CreateUpdaterTest, AcceptedKeysInListOrder) {
  struct Case {
    const char* firmware;
    const char* keys;
  };
  const Case cases[] = {
      {kFirmware, "0x1042(Zentor4) "},
      // Kestrel1 R takes Kestrel1 firmware too.
      {"230115b_Kestrel1.hex", "0x1001(Kestrel1) 0x1002(Kestrel1 R) "},
      // The key listed twice is named twice.
      {"230115b_Pyron3.hex", "0x2008(Pyron3) 0x2008(Pyron3) "},
  };
  const std::string example = ExampleText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    const UpdaterOutcome o = CreateUpdater(Request(Firmware(c.firmware, example)));
    EXPECT_TRUE(o.created) << o.box << o.status;
    EXPECT_EQ(o.status, "UPLOADER succesfully created");
    EXPECT_EQ(o.acceptedKeys, c.keys);
  }
}

// The updater is the program's bytes, then at the next multiple of 256 the
// package with the firmware entry and the marker entry; start-up takes it as a
// special updater whose packaged firmware is the file's image.
TEST_F(CreateUpdaterTest, PackageReadsBackAsASpecialUpdater) {
  struct Case {
    const char* what;
    std::string text;
    bool packed;
  };
  const Case cases[] = {
      {"a real firmware", ExampleText(), true},
      {"100 bytes or fewer, stored raw", ByteAt(0x1234), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string firmware = Firmware(kFirmware, c.text);
    const UpdaterOutcome o = CreateUpdater(Request(firmware));
    ASSERT_TRUE(o.created) << o.box << o.status << o.detail;
    ASSERT_EQ(o.output, dir.File("230115b_Zentor4_sim_uploader.exe"));
    EXPECT_EQ(fs::status(o.output).permissions(), fs::perms(0751));
    const Bytes program = testing::ReadBytes(Program());
    const Bytes updater = testing::ReadBytes(o.output);
    ASSERT_GT(updater.size(), 1024u);
    EXPECT_TRUE(std::equal(program.begin(), program.end(), updater.begin()));
    EXPECT_TRUE(std::all_of(updater.begin() + 1000, updater.begin() + 1024,
                            [](uint8_t b) { return b == 0; }));

    auto package = std::make_shared<CRidid>();
    ASSERT_EQ(package->Open(o.output, false), 0);
    EXPECT_EQ(package->offset, 1024);
    ASSERT_EQ(package->root.Count(), 2);
    const RIDID_FILE& entry = package->root.table[0];
    const RIDID_FILE& marker = package->root.table[1];
    EXPECT_EQ(entry.Name(), kFirmware);
    EXPECT_EQ(entry.size, c.text.size());
    EXPECT_EQ(entry.packedSize != 0, c.packed);
    struct stat st;
    ASSERT_EQ(stat(firmware.c_str(), &st), 0);
    EXPECT_EQ(entry.time, UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    EXPECT_EQ(marker.Name(), "240301a_ZIR.exe");
    EXPECT_EQ(marker.size, 0u);
    const auto stored = package->Extract("\\", kFirmware);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), c.text);

    // What start-up reads from it: the firmware entry keeps its name, the
    // marker gives the build mark, and the special updater's upload loads the
    // same image as the file.
    EXPECT_TRUE(IsMarkedFirmwareEntry(entry.Name()));
    EXPECT_EQ(MarkOfMarkerEntry(marker.Name()), kMark);
    ScopedStartupState startup;
    StartupState s;
    s.runMode = 1;
    s.ownPackage = package;
    s.packagedFirmware = kFirmware;
    s.buildMark = kMark;
    startup.Set(std::move(s));
    THexFile fromFile(250000);
    THexFile fromPackage(250000);
    ASSERT_EQ(fromFile.LoadHex(firmware), 0);
    ASSERT_EQ(fromPackage.LoadHex(UploadFirmware("/no/such/file.hex")), 0) << fromPackage.hexError;
    EXPECT_EQ(fromPackage.data, fromFile.data);
  }
}

// A program that carries a package (a special updater) gives its program part
// only: the new updater holds the new firmware and marker alone.
TEST_F(CreateUpdaterTest, OldPackageOfTheProgramIsLeftBehind) {
  const std::string example = ExampleText();
  const UpdaterOutcome first = CreateUpdater(Request(Firmware("230115b_Pyron4_sim.hex", example)));
  ASSERT_TRUE(first.created) << first.box << first.status;
  UpdaterRequest request = Request(Firmware(kFirmware, example));
  request.program = first.output;
  const UpdaterOutcome second = CreateUpdater(request);
  ASSERT_TRUE(second.created) << second.box << second.status;
  CRidid package;
  ASSERT_EQ(package.Open(second.output, true), 0);
  EXPECT_EQ(package.offset, 1024);
  ASSERT_EQ(package.root.Count(), 2);
  EXPECT_EQ(package.root.table[0].Name(), kFirmware);
  const Bytes program = testing::ReadBytes(Program());
  const Bytes updater = testing::ReadBytes(second.output);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), updater.begin()));
}

// The writes of a creation, each of which can be failed; before and after each
// the test looks at the output path, as a creation killed there would leave it.
class FailingFiles : public UpdaterFiles {
 public:
  enum Step { kCreate, kCopy, kPackage, kPublish, kSteps };
  FailingFiles(Step failAt, std::string output) : failAt_(failAt), output_(std::move(output)) {}

  std::string CreateBeside(const std::string& output, mode_t mode) override {
    if (Look(kCreate)) {
      errno = EACCES;
      return "";
    }
    return Seen(UpdaterFiles::CreateBeside(output, mode));
  }
  bool WriteCopy(const std::string& path, const uint8_t* bytes, size_t n) override {
    // Half of the copy reaches the disk.
    if (Look(kCopy)) {
      UpdaterFiles::WriteCopy(path, bytes, n / 2);
      errno = ENOSPC;
      return false;
    }
    return Seen(UpdaterFiles::WriteCopy(path, bytes, n));
  }
  int WritePackage(CRidid& package) override {
    const bool fail = Look(kPackage);
    const int64_t hostEnd = int64_t(fs::file_size(package.path));
    const int r = UpdaterFiles::WritePackage(package);
    // A torn write that reports success: the package ends half-way.
    if (fail) fs::resize_file(package.path, (hostEnd + fs::file_size(package.path)) / 2);
    return Seen(r);
  }
  bool Publish(const std::string& from, const std::string& to) override {
    if (Look(kPublish)) {
      errno = EIO;
      return false;
    }
    return UpdaterFiles::Publish(from, to);
  }

  // The output path held a file before a step, or after one short of the last.
  bool outputSeen = false;

 private:
  // True when this step is to fail.
  bool Look(Step step) {
    outputSeen = outputSeen || fs::exists(output_);
    return step == failAt_;
  }
  template <typename T>
  T Seen(T result) {
    outputSeen = outputSeen || fs::exists(output_);
    return result;
  }

  Step failAt_;
  std::string output_;
};

TEST_F(CreateUpdaterTest, FailureAtEachWriteLeavesNoUpdater) {
  const std::string firmware = Firmware(kFirmware, ExampleText());
  const std::string output = UpdaterOutputPath(firmware);
  struct Case {
    FailingFiles::Step step;
    std::string box;
    std::string status;
  };
  const Case cases[] = {
      {FailingFiles::kCreate, "Output file can't be open ! \n" + output, ""},
      {FailingFiles::kCopy, "EXE store error", ""},
      {FailingFiles::kPackage, "", "UPLOADER wasn't succesfully created !!!"},
      {FailingFiles::kPublish, "", "UPLOADER wasn't succesfully created !!!"},
  };
  const std::set<std::string> before = Listing(dir.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    FailingFiles files(c.step, output);
    const UpdaterOutcome o = CreateUpdater(Request(firmware), files);
    EXPECT_FALSE(o.created);
    EXPECT_EQ(o.box, c.box);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.failure, UpdaterFailure::kFile);
    EXPECT_EQ(o.acceptedKeys, "");
    EXPECT_FALSE(files.outputSeen);
    // Neither the updater nor its unfinished copy is left.
    EXPECT_EQ(Listing(dir.Path()), before);
  }
}

// A package that holds the marker but not the firmware would start as a
// corrupted application: it counts as a failure.
TEST_F(CreateUpdaterTest, FirmwareThePackageRefusesIsNoUpdater) {
  // Over 5 MiB of text for one byte, written again and again.
  std::string text;
  const std::string record = Record(0x0100, 0, {0x55});
  while (text.size() <= CRidid::kMaxAddSize) text += record;
  const UpdaterOutcome o = CreateUpdater(Request(Firmware(kFirmware, text + Record(0, 1, {}))));
  EXPECT_FALSE(o.created);
  EXPECT_EQ(o.status, "UPLOADER wasn't succesfully created !!!");
  EXPECT_EQ(o.detail, std::string("ERROR - file >5M:") + kFirmware + "\n");
  EXPECT_FALSE(fs::exists(o.output));
}

// A creation that fails keeps an updater made before; one that succeeds replaces it.
TEST_F(CreateUpdaterTest, EarlierUpdaterStaysUntilANewOneIsComplete) {
  const std::string firmware = Firmware(kFirmware, ExampleText());
  const std::string output = UpdaterOutputPath(firmware);
  WriteAll(output, "an earlier updater");
  FailingFiles failing(FailingFiles::kPackage, output);
  EXPECT_FALSE(CreateUpdater(Request(firmware), failing).created);
  const Bytes earlier = testing::ReadBytes(output);
  EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier updater");
  ASSERT_TRUE(CreateUpdater(Request(firmware)).created);
  CRidid package;
  EXPECT_EQ(package.Open(output, true), 0);
}

}  // namespace
}  // namespace sparvane
