#include "jobs/upload_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/startup_state.h"
#include "jobs/info_layout.h"
#include "jobs/sim_fixture.h"
#include "jobs/version_stamp.h"
#include "sim/profile.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::FrameCommand;
using testing::SimLink;
using testing::WaitUntil;

constexpr uint8_t kPageWrite = frame::SND_DATA | frame::kErasePage | frame::kWritePage;
// The mark of the file name below: 'C' stable, 15 March 2024.
constexpr VersionStamp kFileStamp = {'C' | 0x80, 15, 3, 24};
constexpr const char* kFileName = "240315C+_Zentor.hex";

bool WordLayoutFamily(int family) {
  return family == FAMILY_DSPIC30F || family == FAMILY_SH2;
}

// The end of the pages an upload touches: the bootloader of an SH-2 lies inside its image.
int PagesEnd(const sim::Layout& l) {
  return l.codeStart > l.imageStart && l.codeStart < l.imageEnd ? l.codeStart : l.imageEnd;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sparvane-upload-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// SPARVANE_MARKER_DIR for the life of the object.
class MarkerDir {
 public:
  explicit MarkerDir(const std::string& dir) {
    if (const char* old = std::getenv("SPARVANE_MARKER_DIR")) old_ = old;
    setenv("SPARVANE_MARKER_DIR", dir.c_str(), 1);
  }
  ~MarkerDir() {
    if (old_) {
      setenv("SPARVANE_MARKER_DIR", old_->c_str(), 1);
    } else {
      unsetenv("SPARVANE_MARKER_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A firmware image for the unit: code at the start, a half page in the
// middle, the pages around 0xF80 (where an SH-2 keeps its note and info block)
// and the very end of the image, which on an Atmel ends inside a page.
struct Firmware {
  std::vector<uint8_t> bytes;  // image size, 0xFF = nothing
  std::string path;
};

Firmware MakeFirmware(const sim::Profile& p, const TempDir& dir, uint32_t seed = 7) {
  const sim::Layout l = sim::LayoutOf(p);
  const int start = l.imageStart;
  const int end = PagesEnd(l);
  THexFile image(static_cast<uint32_t>(l.imageEnd));
  std::mt19937 random(seed);
  auto fill = [&](int from, int to) {
    for (int a = std::max(from, start); a < std::min(to, end); ++a) {
      image.data[a] = static_cast<uint8_t>(random());
    }
  };
  const int ps = p.pageSize;
  fill(start, start + 3 * ps);
  fill(start + 10 * ps, start + 10 * ps + ps / 2);
  fill(0xF00, 0x1000);
  fill(end - 40, end);
  Firmware f{image.data, dir.File(kFileName)};
  EXPECT_EQ(image.StoreHex(f.path), 0) << image.hexError;
  return f;
}

struct InfoOnUnit {
  std::array<uint8_t, INFO_SIZE> info;
  std::vector<uint8_t> stored;  // as the flash holds it
};

InfoOnUnit ReadInfo(const sim::Profile& p, const std::vector<uint8_t>& flash) {
  const sim::Layout l = sim::LayoutOf(p);
  InfoOnUnit r;
  r.stored.assign(flash.begin() + l.infoAddress, flash.begin() + l.infoAddress + l.infoSize);
  if (WordLayoutFamily(p.family)) {
    DecodeWordInfo(r.stored.data(), r.info);
  } else {
    std::copy_n(r.stored.begin(), INFO_SIZE, r.info.begin());
  }
  return r;
}

bool InHead(const sim::Layout& l, int a) {
  return (a >= l.noteAddress && a < l.noteAddress + kNoteSize) ||
         (a >= l.infoAddress && a < l.infoAddress + l.infoSize);
}

std::string NoteText(int i) {
  return "workshop note " + std::to_string(i) + std::string(150, '#');
}

// ---------------------------------------------------------------- a whole upload

class UploadJobOnUnit : public ::testing::TestWithParam<const char*> {};

TEST_P(UploadJobOnUnit, LeavesTheImageInFlashAndFinishesTheBootRecord) {
  const sim::Profile& p = *sim::FindProfile(GetParam());
  const sim::Layout l = sim::LayoutOf(p);
  TempDir dir;
  WriteText(dir.File("test_pelmir.txt"), "PC17\n");
  MarkerDir marker(dir.File(""));
  Firmware fw = MakeFirmware(p, dir);
  const std::vector<uint8_t> before = sim::InitialMemories(p).flash;
  const InfoOnUnit old = ReadInfo(p, before);

  SimLink link(p);
  ASSERT_TRUE(link.Connect());
  SetNoteToWrite(link.ch.head, NoteText(1));
  const std::time_t t0 = std::time(nullptr);
  ASSERT_EQ(link.ch.RequestUpload(fw.path, nullptr), REQUEST_OK);
  ASSERT_TRUE(link.WaitJob());
  const std::time_t t1 = std::time(nullptr);
  ASSERT_EQ(link.ch.jobResult, 0) << link.ch.errorText << " / " << link.ch.resultDetail;

  const sim::Memories m = link.unit.GetMemories();
  const int end = PagesEnd(l);
  const bool words = WordLayoutFamily(p.family);
  for (int a = 0; a < p.flashSize; ++a) {
    if (InHead(l, a)) continue;
    const bool image = a >= l.imageStart && a < end && !(words && a < 8);
    const uint8_t want = image ? fw.bytes[a] : before[a];
    ASSERT_EQ(m.flash[a], want) << "flash byte 0x" << std::hex << a
                                << (image ? " of the image" : " outside the image");
  }

  const InfoOnUnit now = ReadInfo(p, m.flash);
  const auto& info = now.info;
  EXPECT_EQ(info[INFO_BOOT_STATE], kStableFirmware);
  EXPECT_TRUE(std::equal(kFileStamp.begin(), kFileStamp.end(), &info[INFO_HEX_STAMP]));
  uint32_t programmed = 0;
  for (int i = 3; i >= 0; --i) programmed = programmed << 8 | info[INFO_PROGRAMMED_TIME + i];
  EXPECT_GE(programmed, static_cast<uint32_t>(t0));
  EXPECT_LE(programmed, static_cast<uint32_t>(t1));

  const uint8_t* serial = &info[INFO_SERIAL_NUMBER];
  if (p.variant == sim::Variant::kCorrect) {
    EXPECT_TRUE(std::equal(serial, serial + 8, &old.info[INFO_SERIAL_NUMBER]))
        << "a valid serial number stays";
  } else {
    // None, or one with a date out of range: a new one from this station.
    EXPECT_EQ(serial[1], 17) << "the station's test level";
    std::tm t{};
    localtime_r(&t1, &t);
    EXPECT_EQ(serial[7], t.tm_year + 1900 - 2000);
    EXPECT_LE(serial[2], 59);
    EXPECT_LE(serial[4], 23);
    EXPECT_GE(serial[5], 1);
  }
  if (p.family == FAMILY_ATMEL) {
    const uint8_t table[6] = {p.commandSetByte,
                              p.bootLength,
                              static_cast<uint8_t>(p.hardwareKey),
                              static_cast<uint8_t>(p.hardwareKey >> 8),
                              p.customerCode,
                              p.processorType};
    EXPECT_TRUE(std::equal(table, table + 6, &info[INFO_HW_COPY]));
    EXPECT_EQ(info[INFO_CUSTOMER_COPY], p.customerCode);
  }
  if (words) {
    EXPECT_TRUE(std::equal(fw.bytes.begin(), fw.bytes.begin() + 8, now.stored.begin()))
        << "the word layout keeps the firmware's start vector";
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8, m.flash.begin()))
        << "the bootloader's own start vector stays at 0";
  }
  EXPECT_EQ(link.ch.head.info, info) << "the head keeps what was written";

  if (p.family == FAMILY_DSPIC30F) {
    EXPECT_TRUE(std::equal(before.begin() + l.noteAddress, before.begin() + l.infoAddress,
                           m.flash.begin() + l.noteAddress))
        << "a dsPIC30F has no note";
  } else {
    const std::string note = NoteText(1).substr(0, kNoteSize);
    EXPECT_EQ(
        std::string(m.flash.begin() + l.noteAddress, m.flash.begin() + l.noteAddress + kNoteSize),
        note);
  }

  // Read back as the window would: a correct, stable firmware.
  ASSERT_EQ(link.ch.RequestReadHead(), REQUEST_OK);
  ASSERT_TRUE(link.WaitJob());
  ASSERT_EQ(link.ch.jobResult, 0) << link.ch.resultDetail;
  EXPECT_EQ(link.ch.head.firmwareState, 0);
  EXPECT_EQ(link.ch.head.bootState(), kStableFirmware);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, UploadJobOnUnit,
                         ::testing::Values("atmega128", "atmega128-empty", "atmega328",
                                           "atmega328-corrupt", "atmega-unknown",
                                           "dspic30f4011-empty", "dspic30f4011-corrupt", "sh7047",
                                           "sh7047-empty", "samc21", "samc21-corrupt"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace sparvane
