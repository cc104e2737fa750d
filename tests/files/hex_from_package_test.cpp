// A special updater and the fuse tester upload the firmware they carry in
// their own package; everything else reads the file it is given.
#include <gtest/gtest.h>

#include <memory>

#include "files/hex_file.h"
#include "files/startup_state.h"
#include "package_test_util.h"
#include "scoped_startup_state.h"

namespace sparvane {
namespace {

constexpr const char* kEntry = "251201A+_Zentor4_sim.hex";

class HexFileFromPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteText(dir.File("host"), "a program\n");
    // Two data bytes at 0x10 and 0x11; CR LF line ends as a firmware file has them.
    testing::WriteText(dir.File("fw.hex"), ":020010001234A8\r\n:00000001FF\r\n");
    // One byte at 0x20.
    testing::WriteText(dir.File("chosen.hex"), ":010020005689\r\n:00000001FF\r\n");
    CRidid host;
    ASSERT_EQ(host.Open(dir.File("host"), false), 2);
    ASSERT_EQ(host.AddFile("", dir.File("fw.hex"), kEntry, std::nullopt, false, 0), 0);
    ASSERT_EQ(host.Write(), 0);
    ASSERT_EQ(package->Open(dir.File("host"), false), 0);
  }
  void Start(int runMode, const char* entry) {
    StartupState s;
    s.runMode = runMode;
    s.ownPackage = package;
    s.packagedFirmware = entry;
    startup.Set(std::move(s));
  }
  std::string Chosen() const { return dir.File("chosen.hex"); }

  testing::TempDir dir;
  std::shared_ptr<CRidid> package = std::make_shared<CRidid>();
  ScopedStartupState startup;
};

TEST_F(HexFileFromPackage, SpecialModesUploadTheEntryWhateverFileWasChosen) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Start(mode, kEntry);
    THexFile image(0x100);
    ASSERT_EQ(image.LoadHex(UploadFirmware("/no/such/file.hex")), 0) << image.hexError;
    EXPECT_EQ(image.data[0x10], 0x12);
    EXPECT_EQ(image.data[0x11], 0x34);
    EXPECT_EQ(image.data[0x12], 0xFF);
  }
}

TEST_F(HexFileFromPackage, MissingEntryIsTheMemoryFailure) {
  Start(1, "other.hex");
  THexFile image(0x100);
  EXPECT_EQ(image.LoadHex(UploadFirmware(Chosen())), 1);
  EXPECT_EQ(image.hexError.rfind("LoadHex: Not enought memory !", 0), 0u) << image.hexError;
}

// A normal upload reads the chosen file, and a path is a file in every mode.
TEST_F(HexFileFromPackage, FilesAreReadAsFiles) {
  struct Case {
    int mode;
    bool upload;  // through UploadFirmware, else the path itself
  };
  for (const Case& c : {Case{0, true}, Case{0, false}, Case{1, false}, Case{2, false}}) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.upload ? " upload" : " path"));
    Start(c.mode, kEntry);
    THexFile image(0x100);
    ASSERT_EQ(image.LoadHex(c.upload ? UploadFirmware(Chosen()) : FirmwareSource(Chosen())), 0)
        << image.hexError;
    EXPECT_EQ(image.data[0x10], 0xFF);
    EXPECT_EQ(image.data[0x20], 0x56);
  }
}

}  // namespace
}  // namespace sparvane
