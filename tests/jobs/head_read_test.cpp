#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/hex_file.h"
#include "files/ridid.h"
#include "jobs/job_texts.h"
#include "jobs/transfer_test_util.h"
#include "scoped_startup_state.h"

namespace sparvane {
namespace {

using testing::ReadHeadJob;
using testing::SetFlash;
using testing::SimLink;
using testing::TempDir;
using testing::WriteBytes;

struct HeadCase {
  const char* profile;
  int family;
  uint16_t key;
  uint8_t customer;
  int pageSize;
  int flashSize, bootStart, infoAddress, noteAddress, imageSize, imageStart;
  int protectedStart, protectedEnd;
  int commandSetLevel;
  std::vector<uint8_t> fuses;  // empty: the command set reads none
  uint8_t locked;
};

// clang-format off
const HeadCase kHeads[] = {
  {"atmega128",      0, 0x1042, 201, 256, 0x1FF00, 0x1E000, 0x1DFD0, 0x1DF50, 0x1DF50, 0,
   0x1E000, 0x1FF00, 5, {0x2E, 0xCC, 0xFF, 0xC8}, 1},
  // Processor type 21 keeps its note a whole block below the bootloader.
  {"atmega328",      0, 0x1088, 3,   128, 0x7F00,  0x7000,  0x6FD0,  0x6F00,  0x6F00,  0,
   0x7000,  0x7F00,  0, {}, 1},
  {"dspic30f4011",   1, 0x2010, 0,   128, 0x10000, 0xF000,  0xEFD4,  0xEED4,  0xEED4,  0,
   0xF000,  0x10000, 1, {0x07, 0xC3, 0x3F, 0x80, 0xB3, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xC0,
                         0xFF, 0xFF, 0x03, 0xC0}, 1},
  {"sh7047",         2, 0x3001, 205, 128, 0x40000, 0x3D000, 0xFD4,   0xF54,   0x40000, 0,
   0x3D000, 0x40000, 0, {}, 1},
  {"samc21",         3, 0x4020, 202, 256, 0x40000, 0,       0x8000,  0x8030,  0x40000, 0xC000,
   0,       0x8000,  14, {0x70, 0xA7, 0x00, 0x70, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 1},
  // Type 9 is in no table: the page size is measured on the unit.
  {"atmega-unknown", 0, 0x1042, 201, 128, 0xFF00,  0xF800,  0xF7D0,  0xF750,  0xF750,  0,
   0xF800,  0xFF00,  1, {0x2E, 0xCC, 0xFF, 0xC8}, 1},
};
// clang-format on

void PrintTo(const HeadCase& c, std::ostream* os) {
  *os << c.profile;
}

class HeadReadProfile : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadReadProfile, GivesWhatTheUnitHolds) {
  const HeadCase& c = GetParam();
  SimLink link(testing::ProfileNamed(c.profile));
  ASSERT_TRUE(link.Connect());
  const uint64_t generation = link.unit.GetStatus().generation;
  ASSERT_EQ(ReadHeadJob(link), 0) << link.ch.errorText << " / " << link.ch.resultDetail;

  const DeviceHead& h = link.ch.head;
  EXPECT_EQ(h.hwTableState, 0);
  EXPECT_EQ(h.family, c.family);
  EXPECT_EQ(h.hardwareKey, c.key);
  EXPECT_EQ(h.customerCode, c.customer);
  EXPECT_EQ(h.pageSize, c.pageSize);
  EXPECT_EQ(h.flashSize, c.flashSize);
  EXPECT_EQ(h.bootStart, c.bootStart);
  EXPECT_EQ(h.infoAddress, c.infoAddress);
  EXPECT_EQ(h.noteAddress, c.noteAddress);
  EXPECT_EQ(h.imageSize, c.imageSize);
  EXPECT_EQ(h.imageStart, c.imageStart);
  EXPECT_EQ(h.protectedStart, c.protectedStart);
  EXPECT_EQ(h.protectedEnd, c.protectedEnd);
  EXPECT_EQ(h.commandSetLevel, c.commandSetLevel);
  EXPECT_EQ(h.firmwareState, 0);
  EXPECT_EQ(h.locked, c.locked);
  EXPECT_EQ(h.fuseErrors, 0);
  EXPECT_FALSE(h.closeSequence);
  ASSERT_EQ(h.fuseCount, static_cast<int>(c.fuses.size()));
  EXPECT_TRUE(std::equal(c.fuses.begin(), c.fuses.end(), h.fuseBytes.begin()));

  // Info block and note as they lie in flash (dsPIC30F and SH-2 keep the info
  // block in their word layout; dsPIC30F has no note).
  const std::vector<uint8_t> flash = link.unit.GetMemories().flash;
  if (c.family == FAMILY_ATMEL || c.family == FAMILY_SAMC) {
    EXPECT_TRUE(std::equal(h.info.begin(), h.info.end(), flash.begin() + c.infoAddress));
  } else {
    EXPECT_EQ(h.info[INFO_BOOT_STATE], flash[c.infoAddress + 41]);
    EXPECT_EQ(h.info[INFO_HEX_STAMP], flash[c.infoAddress + 8]);
  }
  if (c.family == FAMILY_DSPIC30F) {
    EXPECT_EQ(h.note, decltype(h.note){});
  } else {
    EXPECT_TRUE(std::equal(h.note.begin(), h.note.end(), flash.begin() + c.noteAddress));
  }
  EXPECT_EQ(h.info[INFO_BOOT_STATE], kStableFirmware);

  // The image is sized for the following upload or download.
  EXPECT_EQ(link.ch.hexImage.size, static_cast<uint32_t>(c.imageSize));
  EXPECT_EQ(link.ch.hexImage.imageStart, static_cast<uint32_t>(c.imageStart));
  EXPECT_EQ(link.ch.hexImage.pageSize, c.pageSize);

  // Reading, page-size measurement included, changes nothing on the unit.
  EXPECT_EQ(link.unit.GetStatus().generation, generation);
}

INSTANTIATE_TEST_SUITE_P(HeadRead, HeadReadProfile, ::testing::ValuesIn(kHeads),
                         [](const auto& info) {
                           std::string name = info.param.profile;
                           std::erase(name, '-');
                           return name;
                         });

struct VariantCase {
  const char* profile;
  int firmwareState;
  uint8_t locked;
};

// Erased units carry no firmware (255) and are not locked yet; an interrupted
// upload leaves the stable sign cleared (1) and a serial date out of range (4).
// Units with a basic command set read no fuses and stay "locked".
const VariantCase kVariants[] = {
    {"atmega128-empty", 255, 0}, {"atmega128-corrupt", 5, 0},      {"atmega328-empty", 255, 1},
    {"atmega328-corrupt", 5, 1}, {"dspic30f4011-empty", 255, 0},   {"dspic30f4011-corrupt", 5, 0},
    {"sh7047-empty", 255, 1},    {"sh7047-corrupt", 5, 1},         {"samc21-empty", 255, 0},
    {"samc21-corrupt", 5, 0},    {"atmega-unknown-empty", 255, 0}, {"atmega-unknown-corrupt", 5, 0},
};

TEST(HeadReadVariant, FirmwareStateAndLock) {
  for (const VariantCase& c : kVariants) {
    SCOPED_TRACE(c.profile);
    SimLink link(testing::ProfileNamed(c.profile));
    ASSERT_TRUE(link.Connect());
    ASSERT_EQ(ReadHeadJob(link), 0) << link.ch.errorText << " / " << link.ch.resultDetail;
    EXPECT_EQ(link.ch.head.hwTableState, 0);
    EXPECT_EQ(link.ch.head.firmwareState, c.firmwareState);
    EXPECT_EQ(link.ch.head.locked, c.locked);
  }
}

struct BadTableCase {
  const char* name;
  int offsetFromEnd;  // the HwTable byte changed, counted back from the end of flash
  uint8_t value;      // 0xFF for all six bytes
  int state;
  const char* detail;
};

TEST(HeadReadTable, EmptyOrCorruptedAtmelTableFailsTheJob) {
  const BadTableCase cases[] = {
      {"empty", 6, 0xFF, 255, "HW table is empty"},
      {"bootLength 33", 5, 33, 8, "HW table is corrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink link(testing::ProfileNamed("atmega128"));
    std::vector<uint8_t> flash = link.unit.GetMemories().flash;
    if (c.value == 0xFF) {
      std::fill(flash.end() - 6, flash.end(), 0xFF);
    } else {
      flash[flash.size() - c.offsetFromEnd] = c.value;
    }
    SetFlash(link, flash);
    ASSERT_TRUE(link.Connect());
    EXPECT_EQ(ReadHeadJob(link), 1);
    EXPECT_EQ(link.ch.errorText, text::kReadHeadFailed);
    EXPECT_EQ(link.ch.resultDetail, c.detail);
    EXPECT_EQ(link.ch.head.hwTableState, c.state);
    EXPECT_EQ(link.ch.head.firmwareState, -1);
  }
}

TEST(HeadReadTable, IdentRecordWithTooLongBootloaderIsCorrupted) {
  // 19 pages of flash cannot hold a bootloader of 10.
  sim::Profile p = testing::ProfileNamed("dspic30f4011");
  p.flashSize = 19 * 256;
  p.bootLength = 10;
  SimLink link(p);
  ASSERT_TRUE(link.Connect());
  EXPECT_EQ(ReadHeadJob(link), 1);
  EXPECT_EQ(link.ch.resultDetail, "HW table is corrupted");
  EXPECT_EQ(link.ch.head.hwTableState, 8);
}

// ---------------------------------------------------------------- bootloader check

std::string SourceTestbl() {
  return std::string(SPARVANE_SOURCE_DIR) + "/testbl";
}

std::string ReferenceName(const sim::Profile& p) {
  char name[80];
  std::snprintf(name, sizeof name, "0x%04x-%s.hex", p.hardwareKey, p.name.c_str());
  return name;
}

// The Atmel units whose bootloader the head read checks.
std::vector<sim::Profile> AtmelBases() {
  std::vector<sim::Profile> v;
  for (const sim::Profile& p : sim::Profiles()) {
    if (p.family == 0 && p.variant == sim::Variant::kCorrect) v.push_back(p);
  }
  return v;
}

// The bootloader area of a unit as it leaves the factory, in an image that
// ends with it, as the head read loads a reference.
void BootArea(const sim::Profile& p, THexFile& image) {
  const sim::Layout l = sim::LayoutOf(p);
  const int end = p.flashSize;
  ASSERT_EQ(image.AllocHex(static_cast<uint32_t>(end)), 0);
  const std::vector<uint8_t> flash = sim::InitialMemories(p).flash;
  std::copy(flash.begin() + l.bootStart, flash.begin() + end, image.data.begin() + l.bootStart);
}

// The images in testbl/ are made from the simulated units; with
// SPARVANE_WRITE_TESTBL=1 this writes them afresh.
TEST(HeadReadReference, ImagesHoldTheSimulatedBootloaders) {
  if (std::getenv("SPARVANE_WRITE_TESTBL") != nullptr) {
    for (const sim::Profile& p : AtmelBases()) {
      THexFile image;
      BootArea(p, image);
      const std::string path = SourceTestbl() + "/" + ReferenceName(p);
      ASSERT_EQ(image.StoreHex(path), 0) << image.hexError;
    }
    GTEST_SKIP() << "written into " << SourceTestbl() << "; configure again to copy them";
  }
  for (const sim::Profile& p : AtmelBases()) {
    SCOPED_TRACE(p.name);
    THexFile expected;
    BootArea(p, expected);
    const std::string name = ReferenceName(p);
    const std::string binary = SPARVANE_BINARY_DIR;
    for (const std::string& file : {SourceTestbl() + "/" + name, binary + "/TESTBL/" + name,
                                    binary + "/tests/TESTBL/" + name}) {
      THexFile loaded(expected.size);
      ASSERT_EQ(loaded.LoadHex(file), 0) << loaded.hexError;
      EXPECT_EQ(loaded.data, expected.data) << file;
    }
  }
}

// The unit's own bootloader passes the check; with one bit changed it fails.
void ExpectTheCheckToTellTamperedFromGenuine(SimLink& link) {
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(ReadHeadJob(link), 0) << "the reference fits the unit";

  std::vector<uint8_t> flash = link.unit.GetMemories().flash;
  flash[link.ch.head.bootStart + 0x101] ^= 0x10;
  SetFlash(link, flash);
  EXPECT_EQ(ReadHeadJob(link), 1);
  EXPECT_EQ(link.ch.errorText, text::kBootloaderFailed);
  EXPECT_EQ(link.ch.failureKind, FailureKind::kBootloader);
  EXPECT_EQ(link.ch.resultDetail, text::kBootloaderFailed);
}

TEST(HeadReadBootloader, TamperedBootloaderFailsVerification) {
  for (const sim::Profile& p : AtmelBases()) {
    SCOPED_TRACE(p.name);
    SimLink link(p);
    ExpectTheCheckToTellTamperedFromGenuine(link);
  }
}

TEST(HeadReadBootloader, ReferenceNamesMatchWithoutRegardToCase) {
  const sim::Profile& p = testing::ProfileNamed("atmega128");
  TempDir references;
  std::string name = ReferenceName(p);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  ASSERT_EQ(name.substr(0, 8), "0X1042-A");
  std::filesystem::copy_file(SourceTestbl() + "/" + ReferenceName(p), references.File(name));
  SimLink link(p);
  link.ch.referenceDir = references.Path();
  ExpectTheCheckToTellTamperedFromGenuine(link);
}

// A special updater and the fuse tester carry a firmware of their own, which
// an upload writes whatever file was chosen; the check still reads the references.
class HeadReadBootloaderInSpecialMode : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir.File("host"), {'h', 'o', 's', 't'});
    const std::string firmware = ":020010001234A8\r\n:00000001FF\r\n";
    WriteBytes(dir.File("fw.hex"), {firmware.begin(), firmware.end()});
    CRidid package;
    ASSERT_EQ(package.Open(dir.File("host"), false), 2);
    ASSERT_EQ(package.AddFile("", dir.File("fw.hex"), kPackaged, std::nullopt, false, 0), 0);
    ASSERT_EQ(package.Write(), 0);
    ASSERT_EQ(ownPackage->Open(dir.File("host"), false), 0);
  }
  static constexpr const char* kPackaged = "251201A+_Zentor4_sim.hex";
  TempDir dir;
  std::shared_ptr<CRidid> ownPackage = std::make_shared<CRidid>();
  ScopedStartupState startup;
};

TEST_F(HeadReadBootloaderInSpecialMode, ChecksAgainstTheReferenceFiles) {
  struct Case {
    int mode;
    const char* firmware;  // the package's firmware entry; "" none
  };
  for (const Case& c : {Case{1, kPackaged}, Case{2, kPackaged}, Case{2, ""}}) {
    SCOPED_TRACE("runMode " + std::to_string(c.mode) + " with \"" + c.firmware + "\"");
    StartupState s;
    s.runMode = c.mode;
    s.ownPackage = ownPackage;
    s.packagedFirmware = c.firmware;
    startup.Set(std::move(s));
    SimLink link(testing::ProfileNamed("atmega128"));
    ExpectTheCheckToTellTamperedFromGenuine(link);
  }
}

TEST(HeadReadBootloader, NoReferenceForTheKeyPasses) {
  TempDir empty;
  SimLink link(testing::ProfileNamed("atmega128"));
  link.ch.referenceDir = empty.Path();
  std::vector<uint8_t> flash = link.unit.GetMemories().flash;
  flash[sim::LayoutOf(link.unit.GetProfile()).bootStart + 7] ^= 0x01;
  SetFlash(link, flash);
  ASSERT_TRUE(link.Connect());
  EXPECT_EQ(ReadHeadJob(link), 0) << link.ch.errorText;
}

TEST(HeadReadBootloader, UnitsProgrammedBefore2018AreNotChecked) {
  SimLink link(testing::ProfileNamed("atmega328"));
  const sim::Layout l = sim::LayoutOf(link.unit.GetProfile());
  std::vector<uint8_t> flash = link.unit.GetMemories().flash;
  flash[l.bootStart + 3] ^= 0x01;
  flash[l.infoAddress + INFO_SERIAL_NUMBER + 7] = 17;
  SetFlash(link, flash);
  ASSERT_TRUE(link.Connect());
  EXPECT_EQ(ReadHeadJob(link), 0) << link.ch.errorText;
  EXPECT_EQ(link.ch.head.firmwareState, 0);

  flash[l.infoAddress + INFO_SERIAL_NUMBER + 7] = 18;
  SetFlash(link, flash);
  EXPECT_EQ(ReadHeadJob(link), 1);
  EXPECT_EQ(link.ch.errorText, text::kBootloaderFailed);
}

// ---------------------------------------------------------------- stop

struct StopCase {
  const char* name;
  int command;        // the worker is held at this frame,
  bool next;          // or at the one after it,
  bool pullAdapter;   // and the port cannot be opened again
  bool speedChanged;  // SET_SPEED went out
};

// A stop ends the head read as interrupted, whatever the worker does after it:
// a stop during the bootloader copy changes no rate, and a rate change that was
// on its way when the stop came leaves no text of its failed reopen.
TEST(HeadReadStop, EndsInterruptedWithoutATextOfItsOwn) {
  const StopCase cases[] = {
      {"during the bootloader copy", frame::RD_FUSES, true, false, false},
      {"during the rate change, the adapter pulled", frame::SET_SPEED, false, true, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> held{false};
    std::atomic<int> speedFrames{0};
    int previous = -1;
    SimLink link(testing::ProfileNamed("atmega128"));  // high speed: the head read raises the rate
    link.port->onWrite = [&](std::vector<uint8_t>& bytes) {
      const int command = testing::FrameCommand(bytes);
      if (command < 0) return;
      if (command == frame::SET_SPEED) ++speedFrames;
      const bool hold = (c.next ? previous : command) == c.command;
      previous = command;
      if (!hold || held.load()) return;
      if (c.pullAdapter) link.port->refuseOpen = true;
      held = true;
      WaitUntil([&] { return link.ch.StopRequested(); });
    };
    ASSERT_TRUE(link.Connect());
    ASSERT_EQ(link.ch.RequestReadHead(), REQUEST_OK);
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    ASSERT_EQ(link.ch.StopWorker(), 0);
    EXPECT_EQ(link.ch.jobResult, -1);
    EXPECT_EQ(link.ch.resultDetail, "Running process broken");
    EXPECT_EQ(link.ch.errorText, "");
    EXPECT_EQ(speedFrames.load() > 0, c.speedChanged);
    if (!c.speedChanged) {
      EXPECT_EQ(link.port->Baud(), sim::Unit::kBootBaud);
    }
  }
}

}  // namespace
}  // namespace sparvane
