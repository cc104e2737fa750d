// The service commands of a station with a service level: the download, single
// bytes, the EEPROM and the tunnel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_contents.h"
#include "files/parse_number.h"
#include "window_rig.h"

namespace sparvane {
namespace {

using testing::ProfileNamed;
using testing::WindowRig;

// A window with a service level, connected to the unit, its head read.
struct Service {
  // Passing nullptr as the level writes no marker, so the window starts without a service level.
  // Start must report no error, and one tick lets the window settle.
  explicit Service(const char* profile, const char* level = "DIAG_SWITCH\n")
      : rig(ProfileNamed(profile)) {
    if (level) rig.Marker("test_pelmir.txt", level);
    EXPECT_EQ(rig.Start(), std::nullopt);
    rig.Tick();
  }
  TForm1& f() { return *rig.form; }
  // Ticks until no download is pending, no job code is set and no job is active on the channel.
  bool Quiet() {
    return rig.TickUntil([&] {
      return f().downloadState == 0 && f().channel.jobCode.load() == 0 &&
             !f().channel.jobActive.load();
    });
  }
  WindowRig rig;
};

// The dialog answer "dump" gets .hex added, but the stored file is named with the unit's version
// and hardware in front: dump becomes 240314C+Zentor4_dump.hex. The file field then shows that
// name.
TEST(ServiceDownload, ReadsTheFlashIntoANamedFile) {
  Service s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick();
  const std::string dir = s.rig.File("");
  s.rig.ui.dialogPaths.push_back(dir + "dump");
  s.f().Download(&s.f().ButtonDownload);
  ASSERT_EQ(s.rig.ui.dialogs.size(), 1u);
  EXPECT_EQ(s.rig.ui.dialogs[0].filter, "Intel hex (*.hex)|*.HEX");
  EXPECT_TRUE(s.rig.ui.dialogs[0].askOverwrite);
  EXPECT_EQ(s.f().downloadState, 1);
  EXPECT_EQ(s.f().saveDialog1Path, dir + "dump.hex");
  ASSERT_TRUE(s.Quiet());
  EXPECT_EQ(s.f().LabelInfo.text, "HEX succesfully stored") << s.rig.Describe();
  EXPECT_TRUE(std::filesystem::exists(dir + "240314C+Zentor4_dump.hex"));
  EXPECT_EQ(s.f().EditFile.text, dir + "240314C+Zentor4_dump.hex");
}

// Without a level the click opens no dialog and starts no worker.
TEST(ServiceDownload, NothingWithoutAServiceLevel) {
  Service s("atmega128", nullptr);
  s.rig.ui.dialogPaths.push_back(s.rig.File("dump.hex"));
  s.f().Download(&s.f().ButtonDownload);
  EXPECT_TRUE(s.rig.ui.dialogs.empty());
  EXPECT_EQ(s.f().downloadState, 0);
  EXPECT_FALSE(s.f().channel.WorkerRunning());
}

// While unconnected, LD shows "ncon" in red. Once connected, ST writes 0x5A and LD reads it back
// in lower case. Both fields stay green through 24 ticks and turn white on the 25th.
TEST(ServiceLoadStore, ShowResultsAndTurnWhiteAgain) {
  Service s("atmega128");
  s.f().EditSTLDadr.text = "0x100";
  s.f().ButtonLDClick(&s.f().ButtonLD);
  EXPECT_EQ(s.f().EditSTLDdat.text, "ncon");
  EXPECT_EQ(s.f().EditSTLDdat.colour, kRed);

  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.f().EditSTLDdat.text = "0x5A";
  s.f().ButtonSTClick(&s.f().ButtonST);
  EXPECT_EQ(s.f().EditSTLDdat.colour, kGreen);
  EXPECT_EQ(s.f().EditSTLDdat.text, "0x5A");
  s.f().EditSTLDdat.text = "";
  s.f().ButtonLDClick(&s.f().ButtonLD);
  EXPECT_EQ(s.f().EditSTLDdat.text, "0x5a");
  EXPECT_EQ(s.f().EditSTLDdat.colour, kGreen);
  s.rig.Tick(24);
  EXPECT_EQ(s.f().EditSTLDdat.colour, kGreen);
  s.rig.Tick();
  EXPECT_EQ(s.f().EditSTLDdat.colour, kWhite);
  EXPECT_EQ(s.f().EditSTLDadr.colour, kWhite);
}

TEST(ServiceEeprom, ReadsTheRangeCutToTheEeprom) {
  struct Case {
    const char* from;
    const char* to;
    int bytes;  // -1: nothing asked
  };
  Service s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  std::vector<uint8_t> eeprom = s.rig.unit.GetMemories().eeprom;
  // Byte i holds i*3 truncated to 8 bits, so each offset's content can be recognised in the saved
  // file.
  for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(i * 3);
  sim::Memories m = s.rig.unit.GetMemories();
  m.eeprom = eeprom;
  std::string error;
  ASSERT_EQ(s.rig.unit.SetMemories(m, error), 0) << error;
  for (const Case& c :
       {Case{"0x3F00", "0x7FFF", 256}, Case{"16", "0x1f", 16}, Case{"0x4001", "0x4100", -1}}) {
    s.f().EditEEfrom.text = c.from;
    s.f().EditEEto.text = c.to;
    const std::string path = s.rig.File(std::string("ee") + c.from);
    s.rig.ui.dialogs.clear();
    s.rig.ui.dialogPaths = {path};
    s.f().ButtonERClick(&s.f().ButtonER);
    if (c.bytes < 0) {
      EXPECT_TRUE(s.rig.ui.dialogs.empty()) << c.from;
      continue;
    }
    ASSERT_TRUE(s.Quiet());
    EXPECT_EQ(s.f().LabelInfo.text, "EE data (BIN) succesfully stored") << s.rig.Describe();
    // The saved file gets .bin added to the dialog path.
    const std::vector<uint8_t> got = testing::ReadBytes(path + ".bin");
    const size_t at = static_cast<size_t>(ParseNumber(c.from));
    EXPECT_EQ(got, std::vector<uint8_t>(eeprom.begin() + at, eeprom.begin() + at + c.bytes))
        << c.from;
  }
}

// An eight-byte file goes into 0x20 through 0x27 inclusive; the open dialog requires the file to
// exist. A start of 0x4000 lies beyond the EEPROM and asks for nothing.
TEST(ServiceEeprom, WritesAFileIntoTheRange) {
  Service s("atmega128");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  const std::string path = s.rig.File("block.bin");
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), 8);
  s.f().EditEEfrom.text = "0x20";
  s.f().EditEEto.text = "0x27";
  s.rig.ui.dialogPaths = {path};
  s.f().ButtonEWClick(&s.f().ButtonEW);
  ASSERT_EQ(s.rig.ui.dialogs.size(), 1u);
  EXPECT_TRUE(s.rig.ui.dialogs[0].mustExist);
  ASSERT_TRUE(s.Quiet());
  EXPECT_EQ(s.f().LabelInfo.text, "EE data (BIN) succesfully uploaded") << s.rig.Describe();
  const std::vector<uint8_t> eeprom = s.rig.unit.GetMemories().eeprom;
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 0x20, eeprom.begin() + 0x28), block);

  // A start beyond the EEPROM asks for nothing.
  s.f().EditEEfrom.text = "0x4000";
  s.rig.ui.dialogs.clear();
  s.f().ButtonEWClick(&s.f().ButtonEW);
  EXPECT_TRUE(s.rig.ui.dialogs.empty());
}

// The samc21 profile shows the tunnel button. Two ticks after each click the label and the head
// field's colour follow the tunnel state. A click sent with another button as sender starts no
// job.
TEST(ServiceTunnel, OpensAndClosesAndTheHeadIsReadAgain) {
  Service s("samc21");
  ASSERT_TRUE(s.rig.ConnectAndRead());
  s.rig.Tick();
  ASSERT_TRUE(s.f().ButtonSpecTunnel.visible);
  EXPECT_EQ(s.f().ButtonSpecTunnel.text, "TUNNEL");
  s.f().ButtonSpecClick(&s.f().ButtonSpecTunnel);
  s.rig.Tick(2);
  EXPECT_EQ(s.f().ButtonSpecTunnel.text, "END TUNNEL") << s.rig.Describe();
  EXPECT_NE(s.f().EditBLlen.text.find("\t\t\t\t(CONNECTED VIA TUNNEL)"), std::string::npos);
  EXPECT_EQ(s.f().EditBLlen.colour, kGreen);
  s.f().ButtonSpecClick(&s.f().ButtonSpecTunnel);
  s.rig.Tick(2);
  EXPECT_EQ(s.f().ButtonSpecTunnel.text, "TUNNEL");
  EXPECT_EQ(s.f().EditBLlen.colour, kButtonFace);
  s.f().ButtonSpecClick(&s.f().ButtonLD);  // only the tunnel button switches it
  EXPECT_EQ(s.f().channel.jobCode.load(), 0);
}

}  // namespace
}  // namespace sparvane
