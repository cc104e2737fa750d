/*
 * Tests settings loading and saving, INI text handling and window fitting onto monitors. Each
 * SettingsTest points XDG_CONFIG_HOME at a fresh temporary folder in SetUp and puts the old value
 * back in TearDown, so SettingsPath resolves to files under "<temp>/sparvane". The tests write
 * settings files by hand with WriteText, call LoadSettings or SaveSettings, then compare the
 * record fields or the exact file text read back. The SettingsFit and SettingsIni tests call
 * FitToMonitor, IniText and ParseIniInt directly, without the fixture.
 */
#include "files/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/config_dir.h"
#include "files/ini_text.h"
#include "files/package_test_util.h"

namespace sparvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteText;

// The fourth and fifth fields act as width and height: the second monitor spans x 1920 to 3200 and
// y 0 to 1024, which is where the 3200 - 800 results in the tests come from.
const std::vector<MonitorRect> kOneMonitor = {{0, 0, 1920, 1080}};
const std::vector<MonitorRect> kTwoMonitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

// The config folder points into a temporary folder for each test.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    // A separate flag tells "unset" apart from "set to empty", so TearDown unsets the variable
    // instead of leaving it set to an empty string.
    hadOld_ = old != nullptr;
    // The dir member is built before SetUp runs, so its path is valid here, and every later
    // SettingsPath call in the test resolves into it.
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  // The window's present rectangle at start.
  static SettingsRecord Present() {
    // LoadSettings keeps width and height from this record and falls back to its left and top, so
    // these fixed values show which fields a file changed.
    SettingsRecord s;
    s.left = 100;
    s.top = 80;
    s.width = 800;
    s.height = 300;
    return s;
  }
  std::string Folder() const { return dir.Path() + "/sparvane"; }

  TempDir dir;

 private:
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(SettingsTest, FileNamesAndPlace) {
  // Mode 0 has its own file, and modes 1 and 2 share the included file.
  EXPECT_EQ(SettingsFileName(0), "Sparvane_v2.2.ini");
  EXPECT_EQ(SettingsFileName(1), "Sparvane_v2.2_included.ini");
  EXPECT_EQ(SettingsFileName(2), "Sparvane_v2.2_included.ini");
  EXPECT_EQ(SettingsPath(0), Folder() + "/Sparvane_v2.2.ini");
  EXPECT_EQ(SettingsPath(1), Folder() + "/Sparvane_v2.2_included.ini");
}

TEST_F(SettingsTest, MissingFileGivesDefaults) {
  SettingsRecord s = Present();
  s.comPort = 9;
  s.autoMode = 1;
  s.firmwarePath = "old";
  s.autoDisconnect = s.autoUpload = 1;
  s.eeFromAdr = 5;
  s.eeToAdr = 6;
  // A missing file returns 1 and resets every stored field to its default, but the position and
  // size are left as they were.
  EXPECT_EQ(LoadSettings(s, kOneMonitor, 0), 1);
  EXPECT_EQ(s.left, 100);
  EXPECT_EQ(s.top, 80);
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.height, 300);
  EXPECT_EQ(s.comPort, 1);
  EXPECT_EQ(s.autoMode, 0);
  EXPECT_EQ(s.firmwarePath, "");
  EXPECT_EQ(s.autoDisconnect, 0);
  EXPECT_EQ(s.autoUpload, 0);
  EXPECT_EQ(s.eeFromAdr, 0);
  EXPECT_EQ(s.eeToAdr, 0x3FFF);
  // EEAddressText gives "0x" and four lower-case hex digits: 0x3FFF gives "0x3fff", and 256 gives
  // "0x0100".
  EXPECT_EQ(EEAddressText(s.eeToAdr), "0x3fff");
  EXPECT_EQ(s.firmwareRoot, Folder() + "/firmware");
}

// A site points automatic mode at its share with one line; saving keeps the line.
TEST_F(SettingsTest, FirmwareRootIsReadAndKept) {
  std::filesystem::create_directories(Folder());
  WriteText(SettingsPath(0), "[BOOTLOADER]\r\nFirmwareRoot=/mnt/firmware\r\nComPort=2\r\n");
  SettingsRecord s = Present();
  EXPECT_EQ(LoadSettings(s, kOneMonitor, 0), 0);
  EXPECT_EQ(s.firmwareRoot, "/mnt/firmware");
  s.firmwareRoot = "/elsewhere";
  // SaveSettings writes no FirmwareRoot key and leaves the existing line alone, so the reload
  // still sees /mnt/firmware and not /elsewhere.
  ASSERT_EQ(SaveSettings(s, 0), 0);
  SettingsRecord again = Present();
  LoadSettings(again, kOneMonitor, 0);
  EXPECT_EQ(again.firmwareRoot, "/mnt/firmware");

  // An empty FirmwareRoot value counts as missing and falls back to the firmware folder under the
  // settings folder.
  WriteText(SettingsPath(0), "[BOOTLOADER]\r\nFirmwareRoot=\r\n");
  LoadSettings(again, kOneMonitor, 0);
  EXPECT_EQ(again.firmwareRoot, Folder() + "/firmware");
}

TEST_F(SettingsTest, SaveWritesKeysInOrderAndLoadReadsThemBack) {
  SettingsRecord s = Present();
  s.left = 300;
  s.top = 200;
  s.width = 810;
  s.height = 420;
  s.comPort = 7;
  s.autoMode = 1;
  s.firmwarePath = "/srv/firmware/Zentor/230115b_Zentor_v12.hex";
  s.autoDisconnect = 1;
  s.autoUpload = 0;
  s.eeFromAdr = 16;
  s.eeToAdr = 256;
  ASSERT_EQ(SaveSettings(s, 0), 0);
  // A new file gets the keys in this fixed order with LF line ends, including Width and Height.
  EXPECT_EQ(ReadFile(SettingsPath(0)),
            "[BOOTLOADER]\n"
            "Left=300\n"
            "Top=200\n"
            "Height=420\n"
            "Width=810\n"
            "ComPort=7\n"
            "Auto=1\n"
            "AutoDisconnect=1\n"
            "AutoUpload=0\n"
            "EEfromAdr=16\n"
            "EEtoAdr=256\n"
            "Dir=/srv/firmware/Zentor/230115b_Zentor_v12.hex\n");
  EXPECT_FALSE(std::filesystem::exists(SettingsPath(1)));

  SettingsRecord back = Present();
  ASSERT_EQ(LoadSettings(back, kOneMonitor, 0), 0);
  EXPECT_EQ(back.left, 300);
  EXPECT_EQ(back.top, 200);
  // Width and Height are written but never loaded, so the present size stays.
  EXPECT_EQ(back.width, 800);  // the saved Width and Height are not used
  EXPECT_EQ(back.height, 300);
  EXPECT_EQ(back.comPort, 7);
  EXPECT_EQ(back.autoMode, 1);
  EXPECT_EQ(back.firmwarePath, s.firmwarePath);
  EXPECT_EQ(back.autoDisconnect, 1);
  EXPECT_EQ(back.autoUpload, 0);
  EXPECT_EQ(back.eeFromAdr, 16);
  EXPECT_EQ(back.eeToAdr, 256);
  EXPECT_EQ(EEAddressText(back.eeToAdr), "0x0100");
  EXPECT_EQ(EEAddressText(back.eeFromAdr), "0x0010");

  // The special modes keep a file of their own.
  SettingsRecord special = Present();
  // The included file does not exist yet, so the load returns 1 with defaults. Saving in mode 2
  // then writes that same file, and the mode 0 file keeps ComPort 7.
  EXPECT_EQ(LoadSettings(special, kOneMonitor, 1), 1);
  EXPECT_EQ(special.comPort, 1);
  ASSERT_EQ(SaveSettings(special, 2), 0);
  EXPECT_TRUE(std::filesystem::exists(SettingsPath(1)));
  ASSERT_EQ(LoadSettings(back, kOneMonitor, 0), 0);
  EXPECT_EQ(back.comPort, 7);
}

TEST_F(SettingsTest, HandEditedFile) {
  std::filesystem::create_directories(Folder());
  // The text covers a BOM, a comment, a matching key in another section, a section header of any
  // case with spaces, keys of any case, padded values, quotes around a value and a line without
  // '='.
  WriteText(SettingsPath(0),
            "\xEF\xBB\xBF; edited by hand\r\n"
            "[Other]\r\n"
            "ComPort=99\r\n"
            "\r\n"
            "  [ bootloader ]  \r\n"
            "left = 50\r\n"
            "  TOP=   60   \r\n"
            "Height=9999\r\n"
            "comport=\t12\r\n"
            "Auto=yes\r\n"
            "Dir = \"/home/op/fw dir/a.hex\"\r\n"
            "AutoUpload=1 2\r\n"
            "EEfromAdr=0x20\r\n"
            "garbage line without equals\r\n"
            "EEtoAdr=99999999999\r\n"
            "ComPort=13\r\n");
  SettingsRecord s = Present();
  s.autoUpload = 1;
  ASSERT_EQ(LoadSettings(s, kOneMonitor, 0), 0);
  EXPECT_EQ(s.left, 50);
  EXPECT_EQ(s.top, 60);
  // Height 9999 has no effect, because height is never loaded.
  EXPECT_EQ(s.height, 300);
  EXPECT_EQ(s.comPort, 12);  // the first one in the section
  EXPECT_EQ(s.autoMode, 0);  // unreadable: default
  EXPECT_EQ(s.firmwarePath, "/home/op/fw dir/a.hex");
  EXPECT_EQ(s.autoDisconnect, 0);  // missing: default
  EXPECT_EQ(s.autoUpload, 0);      // unreadable: default
  EXPECT_EQ(s.eeFromAdr, 0x20);
  // 99999999999 does not fit in 32 bits, so ParseIniInt rejects it.
  EXPECT_EQ(s.eeToAdr, 0x3FFF);  // out of range: default
}

TEST_F(SettingsTest, UnreadableLeftAndTopKeepPresentPosition) {
  std::filesystem::create_directories(Folder());
  // The last line has no line end, and its key is still read.
  WriteText(SettingsPath(0), "[BOOTLOADER]\nLeft=abc\nTop=\nComPort=3");
  SettingsRecord s = Present();
  ASSERT_EQ(LoadSettings(s, kOneMonitor, 0), 0);
  EXPECT_EQ(s.left, 100);
  EXPECT_EQ(s.top, 80);
  EXPECT_EQ(s.comPort, 3);  // last line without a line end
}

TEST_F(SettingsTest, SaveKeepsTheRestOfTheFile) {
  std::filesystem::create_directories(Folder());
  WriteText(SettingsPath(0),
            "; comment\r\n"
            "[BOOTLOADER]\r\n"
            "ComPort = 4\r\n"
            "Extra=keep me\r\n"
            "\r\n"
            "[Other]\r\n"
            "Left=1\r\n");
  SettingsRecord s = Present();
  s.comPort = 5;
  ASSERT_EQ(SaveSettings(s, 0), 0);
  // Keys already in the file are rewritten in place without spaces, and the missing keys are added
  // at the end of the section, before its blank line. The CRLF line ends are kept, and Left in
  // [Other] is not touched.
  EXPECT_EQ(ReadFile(SettingsPath(0)),
            "; comment\r\n"
            "[BOOTLOADER]\r\n"
            "ComPort=5\r\n"
            "Extra=keep me\r\n"
            "Left=100\r\n"
            "Top=80\r\n"
            "Height=300\r\n"
            "Width=800\r\n"
            "Auto=0\r\n"
            "AutoDisconnect=0\r\n"
            "AutoUpload=0\r\n"
            "EEfromAdr=0\r\n"
            "EEtoAdr=16383\r\n"
            "Dir=\r\n"
            "\r\n"
            "[Other]\r\n"
            "Left=1\r\n");
}

// The new file is renamed over the old one once complete: a reader holding the
// old file sees it whole; its permission bits stay; no temporary file is left.
TEST_F(SettingsTest, SaveReplacesFileWhole) {
  SettingsRecord s = Present();
  ASSERT_EQ(SaveSettings(s, 0), 0);
  const std::string path = SettingsPath(0);
  // The mode is set to 0640 to check that the replacement file gets the same permission bits.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::string old = ReadFile(path);
  // The open descriptor still refers to the old file after the rename, so pread must return
  // exactly the old length and bytes.
  int held = open(path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // A 5000-byte path makes the new file much longer, so a rewrite in place would show through the
  // held descriptor.
  s.firmwarePath = std::string(5000, 'p');
  ASSERT_EQ(SaveSettings(s, 0), 0);
  std::string seen(old.size() + 100, '\0');
  ASSERT_EQ(pread(held, seen.data(), seen.size(), 0), ssize_t(old.size()));
  close(held);
  EXPECT_EQ(seen.substr(0, old.size()), old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int files = 0;
  // Exactly one regular file means no temporary file was left beside the settings file.
  for (auto& e : std::filesystem::directory_iterator(Folder())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  SettingsRecord back = Present();
  ASSERT_EQ(LoadSettings(back, kOneMonitor, 0), 0);
  EXPECT_EQ(back.firmwarePath, s.firmwarePath);
}

TEST_F(SettingsTest, SaveFailsWhenFolderCannotBeMade) {
  // A plain file named sparvane stops the folder from being made. SaveSettings returns 1 and the
  // file is not changed.
  WriteText(dir.File("sparvane"), "a file where the folder should be");
  SettingsRecord s = Present();
  EXPECT_EQ(SaveSettings(s, 0), 1);
  EXPECT_EQ(ReadFile(dir.File("sparvane")), "a file where the folder should be");
}

TEST_F(SettingsTest, SavedPositionOnMissingMonitor) {
  std::filesystem::create_directories(Folder());
  WriteText(SettingsPath(0), "[BOOTLOADER]\nLeft=5000\nTop=100\n");
  SettingsRecord s = Present();
  ASSERT_EQ(LoadSettings(s, kTwoMonitors, 0), 0);
  // The second monitor needs the least movement; the window fits whole.
  EXPECT_EQ(s.left, 3200 - 800);
  EXPECT_EQ(s.top, 100);
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.height, 300);

  // Here left plus the 800 width is past INT_MAX (2147483000 + 800 > 2147483647). The window still
  // ends at left 2400 with top clamped to 0.
  WriteText(SettingsPath(0), "[BOOTLOADER]\nLeft=2147483000\nTop=-2147483000\n");
  s = Present();
  ASSERT_EQ(LoadSettings(s, kTwoMonitors, 0), 0);
  EXPECT_EQ(s.left, 3200 - 800);
  EXPECT_EQ(s.top, 0);
}

struct FitCase {
  const char* what;
  // l, t, r and b are the input edges, and el, et, er and eb are the expected edges after fitting.
  int l, t, r, b;
  int el, et, er, eb;
};

TEST(SettingsFit, FitToMonitor) {
  // Example "across both": the window spans x 1500 to 2000. Moving it 80 left fits it on the first
  // monitor, while the second monitor would need 420, so the first monitor is chosen.
  const FitCase cases[] = {
      {"whole on the first monitor", 100, 100, 900, 400, 100, 100, 900, 400},
      {"whole on the second monitor", 2000, 10, 2800, 310, 2000, 10, 2800, 310},
      {"off the right edge of all", 5000, 100, 5800, 400, 2400, 100, 3200, 400},
      {"below the second monitor", 2000, 1000, 2800, 1300, 2000, 724, 2800, 1024},
      {"left of the first", -500, 100, 300, 400, 0, 100, 800, 400},
      {"above the first", 100, -50, 900, 250, 100, 0, 900, 300},
      {"across both: the first needs less", 1500, 100, 2000, 400, 1420, 100, 1920, 400},
      {"wider than every monitor", -100, 10, 2100, 310, 0, 10, 1920, 310},
      {"taller than every monitor", 10, -100, 810, 1400, 10, 0, 810, 1080},
      {"wider and off to the right", 3000, 10, 6000, 310, 1920, 10, 3200, 310},
  };
  for (const auto& c : cases) {
    int l = c.l, t = c.t, r = c.r, b = c.b;
    // The edges are changed in place. A window larger than the chosen monitor is clamped to that
    // monitor's bounds: 3000 to 6000 becomes 1920 to 3200.
    FitToMonitor(l, t, r, b, kTwoMonitors);
    EXPECT_EQ(l, c.el) << c.what;
    EXPECT_EQ(t, c.et) << c.what;
    EXPECT_EQ(r, c.er) << c.what;
    EXPECT_EQ(b, c.eb) << c.what;
  }
}

TEST(SettingsFit, FirstOfEqualMonitorsAndNoMonitors) {
  // Two monitors equally far: the first one wins.
  const std::vector<MonitorRect> side = {{0, 0, 1000, 1000}, {2000, 0, 1000, 1000}};
  int l = 1400, t = 0, r = 1600, b = 100;
  // The window is 400 from each monitor (1400 - 1000 and 2000 - 1600), so the first monitor wins
  // and the window is moved to end at 1000.
  FitToMonitor(l, t, r, b, side);
  EXPECT_EQ(l, 800);
  EXPECT_EQ(r, 1000);
  l = 5000, t = 5000, r = 5100, b = 5100;
  // With no monitors the rectangle stays unchanged.
  FitToMonitor(l, t, r, b, {});
  EXPECT_EQ(l, 5000);
  EXPECT_EQ(b, 5100);
}

TEST(SettingsIni, ValuesAndIntegers) {
  IniText ini;
  // Section and key names match without regard to case, and the first match wins, so [a] finds
  // [A]. Quotes around a value are removed.
  ini.Parse("[A]\nk=1\n[B]\nk = 'q'\n[a]\nk=3\n");
  EXPECT_EQ(ini.Get("a", "K"), "1");
  EXPECT_EQ(ini.Get("B", "k"), "q");
  EXPECT_FALSE(ini.Get("C", "k"));
  // Set removes CR and LF from the value. A new section is added after a blank line at the end of
  // the text.
  ini.Set("C", "x", "line\r\nbreak");
  EXPECT_EQ(ini.Get("C", "x"), "linebreak");
  EXPECT_EQ(ini.Text(), "[A]\nk=1\n[B]\nk = 'q'\n[a]\nk=3\n\n[C]\nx=linebreak\n");

  int v = 77;
  // Each input fails and leaves v as 77. Trailing text, a missing digit, a decimal point and
  // 2147483648 (one past INT_MAX) are all rejected.
  for (const char* bad : {"", "-", "+", "0x", "1.5", "12abc", "abc", "2147483648", "0x1G"}) {
    EXPECT_FALSE(ParseIniInt(bad, v)) << bad;
  }
  EXPECT_EQ(v, 77);
  EXPECT_TRUE(ParseIniInt("-2147483648", v));
  EXPECT_EQ(v, -2147483647 - 1);
  EXPECT_TRUE(ParseIniInt("+42", v));
  EXPECT_EQ(v, 42);
  // An upper-case 0X prefix is accepted, and the hex digits may be in either case.
  EXPECT_TRUE(ParseIniInt("0X3fFf", v));
  EXPECT_EQ(v, 0x3FFF);
}

}  // namespace
}  // namespace sparvane
