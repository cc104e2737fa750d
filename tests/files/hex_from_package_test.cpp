// A special updater loads the firmware it carries in its own package.
#include <gtest/gtest.h>

#include "files/hex_file.h"
#include "files/startup_state.h"
#include "package_test_util.h"

namespace sparvane {
namespace {

class HexFileFromPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteText(dir.File("host"), "a program\n");
    // Two data bytes at 0x10 and 0x11; CR LF line ends as a firmware file has them.
    testing::WriteText(dir.File("fw.hex"), ":020010001234A8\r\n:00000001FF\r\n");
    CRidid package;
    ASSERT_EQ(package.Open(dir.File("host"), false), 2);
    ASSERT_EQ(
        package.AddFile("", dir.File("fw.hex"), "251201A+_Zentor4_sim.hex", std::nullopt, false, 0),
        0);
    ASSERT_EQ(package.Write(), 0);
    ASSERT_EQ(ownPackage.Open(dir.File("host"), false), 0);
    packagedFirmware = "251201A+_Zentor4_sim.hex";
    runMode = 1;
  }
  void TearDown() override {
    runMode = 0;
    packagedFirmware.clear();
    ownPackage.Clear();
  }
  testing::TempDir dir;
};

TEST_F(HexFileFromPackage, PathIsIgnoredAndTheEntryIsRead) {
  THexFile image(0x100);
  ASSERT_EQ(image.LoadHex("/no/such/file.hex"), 0) << image.hexError;
  EXPECT_EQ(image.data[0x10], 0x12);
  EXPECT_EQ(image.data[0x11], 0x34);
  EXPECT_EQ(image.data[0x12], 0xFF);
}

TEST_F(HexFileFromPackage, MissingEntryIsTheMemoryFailure) {
  packagedFirmware = "other.hex";
  THexFile image(0x100);
  EXPECT_EQ(image.LoadHex("fw.hex"), 1);
  EXPECT_EQ(image.hexError.rfind("LoadHex: Not enought memory !", 0), 0u) << image.hexError;
}

}  // namespace
}  // namespace sparvane
