// Automatic mode in the window: the switch, the detection when a unit is
// identified, the upload it starts without a click, and the file it leaves
// behind as the operator's when the mode is switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "window_rig.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::ProfileNamed;
using testing::WindowRig;

// Path of a file in the examples folder of the source tree.
std::string Sample(const std::string& name) {
  return std::string(SPARVANE_SOURCE_DIR) + "/examples/" + name;
}

// The text the sample files repeat as their code.
constexpr const char* kSampleCode = "Sparvane sample firmware Zentor4 251201A+. ";

// Shows a sample file was written: the unit's flash must begin with kSampleCode. A flash shorter
// than that code does not count.
bool FlashHoldsSample(const sim::Unit& unit) {
  const std::vector<uint8_t> flash = unit.GetMemories().flash;
  const std::string code = kSampleCode;
  return flash.size() >= code.size() && std::equal(code.begin(), code.end(), flash.begin());
}

// One run of the window test; autoUpload is written into the settings as AutoUpload=1 or 0.
struct AutoCase {
  const char* name;
  bool autoUpload;
};

void PrintTo(const AutoCase& c, std::ostream* os) {
  *os << c.name;
}

class AutoMode : public ::testing::TestWithParam<AutoCase> {};

// Two copies of the sample sit under fw/zentor4, and the 251201A+ name is expected to win. Because
// two files fit, one warning box appears, and it names the older stamp 240101A.
TEST_P(AutoMode, DetectsOnConnectionAndAdoptsTheFileWhenSwitchedOff) {
  const AutoCase& c = GetParam();
  WindowRig rig(ProfileNamed("atmega128"));  // holds 240314C+, stable
  const std::string newest = rig.File("fw/zentor4/251201A+_Zentor4_sim.hex");
  fs::create_directories(rig.File("fw/zentor4"));
  fs::copy_file(Sample("251201A+_Zentor4_sim.hex"), newest);
  fs::copy_file(Sample("251201A+_Zentor4_sim.hex"), rig.File("fw/zentor4/240101A_Zentor4_sim.hex"));
  rig.Marker("test_pelmir.txt", "DIAG_SWITCH\n");
  // The operator's own file is /old.hex and the firmware root is the rig's fw folder.
  rig.Settings("[BOOTLOADER]\nAutoDisconnect=0\nDir=/old.hex\nAutoUpload=" +
               std::string(c.autoUpload ? "1" : "0") + "\nFirmwareRoot=" + rig.File("fw") + "\n");
  ASSERT_EQ(rig.Start(), std::nullopt);
  TForm1& f = *rig.form;
  rig.Tick();
  ASSERT_EQ(f.autoMode, 0);
  const std::vector<uint8_t> before = rig.unit.GetMemories().flash;

  // Switching on makes EditFile read-only and disables ButtonSetFile. Until a unit is identified,
  // EditFile shows kAutoDetectRunning.
  f.Automat(&f.ButtonAuto);
  EXPECT_EQ(f.autoMode, 1);
  EXPECT_TRUE(f.EditFile.readOnly);
  EXPECT_FALSE(f.ButtonSetFile.enabled);
  EXPECT_EQ(f.EditFile.text, kAutoDetectRunning) << "no unit yet";

  ASSERT_TRUE(rig.ConnectAndRead()) << rig.Describe();
  // Waits until detection is done and both the upload state and the channel's job are idle, so any
  // upload has finished before the checks.
  ASSERT_TRUE(rig.TickUntil([&] {
    return f.autoDetectDone == 1 && f.uploadState == 0 && f.channel.jobCode.load() == 0 &&
           !f.channel.jobActive.load();
  })) << rig.Describe();
  EXPECT_EQ(f.EditFile.text, newest);
  EXPECT_EQ(f.detectedPath, newest);
  EXPECT_EQ(f.firmwarePath, "/old.hex") << "the operator's file stays while the mode is on";
  ASSERT_EQ(rig.ui.asked.size(), 1u) << rig.Describe();
  EXPECT_EQ(rig.ui.asked[0].caption, "Warning");
  EXPECT_NE(rig.ui.asked[0].text.find("240101A"), std::string::npos) << rig.ui.asked[0].text;
  if (c.autoUpload) {
    EXPECT_TRUE(FlashHoldsSample(rig.unit));
    EXPECT_EQ(f.LabelInfo.text, "HEX succesfully uploaded");
  } else {
    EXPECT_EQ(rig.unit.GetMemories().flash, before);
  }

  // Once per identification: further ticks neither search nor ask again.
  rig.Tick(5);
  EXPECT_EQ(rig.ui.asked.size(), 1u);

  // Switching off adopts the detected file as the operator's firmwarePath and clears detectedPath.
  f.Automat(&f.ButtonAuto);
  EXPECT_EQ(f.autoMode, 0);
  EXPECT_FALSE(f.EditFile.readOnly);
  EXPECT_TRUE(f.ButtonSetFile.enabled);
  EXPECT_EQ(f.firmwarePath, newest);
  EXPECT_EQ(f.EditFile.text, newest);
  EXPECT_EQ(f.detectedPath, "");
}

INSTANTIATE_TEST_SUITE_P(Window, AutoMode,
                         ::testing::Values(AutoCase{"uploads", true},
                                           AutoCase{"only_shows", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No unit is connected, so no detection happens, and switching off puts /old.hex back in EditFile
// unchanged.
TEST(AutoModeSwitch, OffWithoutADetectionKeepsTheOperatorsFile) {
  WindowRig rig(ProfileNamed("atmega128"));
  rig.Marker("test_pelmir.txt", "DIAG_SWITCH\n");
  rig.Settings("[BOOTLOADER]\nDir=/old.hex\nFirmwareRoot=" + rig.File("fw") + "\n");
  ASSERT_EQ(rig.Start(), std::nullopt);
  TForm1& f = *rig.form;
  f.Automat(&f.ButtonAuto);
  rig.Tick(2);
  EXPECT_EQ(f.EditFile.text, kAutoDetectRunning);
  f.Automat(&f.ButtonAuto);
  EXPECT_EQ(f.firmwarePath, "/old.hex");
  EXPECT_EQ(f.EditFile.text, "/old.hex");
}

}  // namespace
}  // namespace sparvane
