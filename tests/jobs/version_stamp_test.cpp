/*
 * Tests the version-stamp helpers. They read a leading year-month-day-letter mark from a file name
 * or a version text, fall back to the file's modification date, and format stamps, serials and
 * times as text. The fixtures pin the run mode through ScopedStartupState and set TZ per test,
 * restoring it afterwards. They also create temporary files whose timestamps are set with utimes,
 * so the fallback date is known in advance. Table cases check the parser without touching the
 * disk.
 */
#include "jobs/version_stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scoped_startup_state.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;

// Bit OR'd into the letter byte of a stamp; StampText shows it as "+" instead of "_", so 'B' |
// kStable prints "150123B+".
constexpr uint8_t kStable = 0x80;

// Holds a ScopedStartupState so a run mode set in a test is undone when the fixture ends.
class StampRunMode : public testing::Test {
 protected:
  ScopedStartupState startup_;
};

// One parse case: the path, the optional version text passed with it, and the expected stamp in
// letter, day, month, year order, so "150123B" expects {'B', 23, 1, 15}.
struct MarkCase {
  const char* path;
  std::optional<std::string_view> versionText;
  VersionStamp stamp;
};

// In special updater mode nothing but the mark counts, so a path that names no
// file shows the parsing alone.
TEST_F(StampRunMode, MarkOfNameOrVersionText) {
  // Mode 1 also turns off the file-date fallback, as NoDateOutsideNormalModeOrWithoutFile checks,
  // so each row that fails to parse yields kNoStamp.
  startup_.SetRunMode(1);
  const MarkCase cases[] = {
      {"150123B+_Zentor4.hex", std::nullopt, {'B' | kStable, 23, 1, 15}},
      {"150123B_Zentor4.hex", std::nullopt, {'B', 23, 1, 15}},
      {"/srv/fw/150123B+_Zentor4.hex", std::nullopt, {'B' | kStable, 23, 1, 15}},
      {"C:\\fw\\150123B_Zentor4.hex", std::nullopt, {'B', 23, 1, 15}},
      {"/srv/991231Z+.hex", std::nullopt, {'Z' | kStable, 31, 12, 99}},
      {"080909A.hex", std::nullopt, {'A', 9, 9, 8}},  // "08" and "09" are not octal
      {"060101A", std::nullopt, {'A', 1, 1, 6}},
      {"150101a.hex", std::nullopt, {'a', 1, 1, 15}},
      {"150101A-.hex", std::nullopt, {'A', 1, 1, 15}},
      {"051231A.hex", std::nullopt, kNoStamp},  // year below 6
      {"151301A.hex", std::nullopt, kNoStamp},
      {"150001A.hex", std::nullopt, kNoStamp},
      {"150100A.hex", std::nullopt, kNoStamp},
      {"150132A.hex", std::nullopt, kNoStamp},
      {"150101@.hex", std::nullopt, kNoStamp},  // the letter must be 'A' or above
      {"150101\xC3\x89.hex", std::nullopt, kNoStamp},
      {"150101", std::nullopt, kNoStamp},
      {"1501", std::nullopt, kNoStamp},
      {"", std::nullopt, kNoStamp},
      {"/srv/fw/", std::nullopt, kNoStamp},
      {"Zentor4_B.hex", std::nullopt, kNoStamp},
      // The mark is at the start of the name, not of the folder.
      {"/150123B/Zentor4.hex", std::nullopt, kNoStamp},
      // A version text of seven characters or more replaces the name.
      {"Zentor4_B.hex", "160202C", {'C', 2, 2, 16}},
      {"Zentor4_B.hex", "160202C+ note", {'C' | kStable, 2, 2, 16}},
      {"150123B_Zentor4.hex", "garbage", kNoStamp},
      {"150123B_Zentor4.hex", "160202", {'B', 23, 1, 15}},
      {"150123B_Zentor4.hex", "", {'B', 23, 1, 15}},
  };
  for (const auto& c : cases) {
    // Names the path and version text so a failing row can be found among the table's cases.
    SCOPED_TRACE(testing::Message() << c.path << " / " << c.versionText.value_or("(none)"));
    EXPECT_EQ(VersionStampFromFile(c.path, c.versionText), c.stamp);
  }
}

// Sets TZ (and the start-up state) for one test and puts the previous ones back.
class StampTimeZone : public testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without it local-time conversions could keep the zone
    // set by the last test.
    tzset();
  }
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ScopedStartupState startup_;

 private:
  // Captured when the fixture is built, before any UseZone call, so TearDown can restore the
  // original TZ or unset it if there was none.
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

class StampFileDate : public StampTimeZone {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the array must be writable; a null result stops the
    // test before dir_ is set.
    char pattern[] = "/tmp/sparvane-stamp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // Files go first, then the base class restores TZ.
    StampTimeZone::TearDown();
  }
  std::string MakeFile(const std::string& name, time_t mtime) {
    const std::string path = (dir_ / name).string();
    // Only the file's existence and its timestamps matter to the tests, not this content.
    std::ofstream(path) << ":00000001FF\n";
    const timeval times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(utimes(path.c_str(), times), 0);
    return path;
  }
  fs::path dir_;
};

constexpr time_t kLateEvening = 1796772600;  // 2026-12-08 23:30:00 UTC

TEST_F(StampFileDate, UnmarkedNameTakesTheUtcFileDate) {
  // Local time is already the next day here: the stamp must not follow it.
  UseZone("XYZ-14");
  const std::string path = MakeFile("Zentor4_B.hex", kLateEvening);
  // XYZ-14 is fourteen hours ahead of UTC, since POSIX TZ offsets are negated, so local time is
  // past midnight; day 8 shows the UTC date is used. The letter '@' is one a name mark rejects, as
  // "150101@.hex" shows.
  EXPECT_EQ(VersionStampFromFile(path), (VersionStamp{'@', 8, 12, 26}));
  const std::string old = MakeFile("Pyron4.hex", 1118836800);  // 2005-06-15
  // A year of 5 is accepted from a file date even though a name mark with year 05 is rejected.
  EXPECT_EQ(VersionStampFromFile(old), (VersionStamp{'@', 15, 6, 5}));
}

TEST_F(StampFileDate, InvalidMarkFallsBackToFileDate) {
  const std::string path = MakeFile("051231A_Zentor4.hex", kLateEvening);
  EXPECT_EQ(VersionStampFromFile(path), (VersionStamp{'@', 8, 12, 26}));
  // A version text that fails to parse still lets mode 0 reach the file date.
  EXPECT_EQ(VersionStampFromFile(path, "garbage"), (VersionStamp{'@', 8, 12, 26}));
}

TEST_F(StampFileDate, ValidMarkWinsOverFileDate) {
  const std::string path = MakeFile("150123B+_Zentor4.hex", kLateEvening);
  EXPECT_EQ(VersionStampFromFile(path), (VersionStamp{'B' | kStable, 23, 1, 15}));
}

TEST_F(StampFileDate, NoDateOutsideNormalModeOrWithoutFile) {
  const std::string path = MakeFile("Zentor4_B.hex", kLateEvening);
  startup_.SetRunMode(1);
  EXPECT_EQ(VersionStampFromFile(path), kNoStamp);
  startup_.SetRunMode(2);
  EXPECT_EQ(VersionStampFromFile(path), kNoStamp);
  startup_.SetRunMode(0);
  // A missing path, a directory and, in the next test, a FIFO all give kNoStamp in normal mode.
  EXPECT_EQ(VersionStampFromFile((dir_ / "missing.hex").string()), kNoStamp);
  EXPECT_EQ(VersionStampFromFile(dir_.string()), kNoStamp);
}

TEST_F(StampFileDate, FifoDoesNotBlock) {
  const std::string path = (dir_ / "pipe.hex").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for reading with no writer would block, so this test would hang unless the code
  // avoids waiting.
  EXPECT_EQ(VersionStampFromFile(path), kNoStamp);
}

TEST(StampText, Texts) {
  EXPECT_EQ(StampText({'B' | kStable, 23, 1, 15}), "150123B+");
  EXPECT_EQ(StampText({'B', 23, 1, 15}), "150123B_");
  EXPECT_EQ(StampText({'A', 1, 2, 3}), "030201A_");
  EXPECT_EQ(StampText({'@', 8, 12, 26}), "261208@_");
  EXPECT_EQ(StampText(kNoStamp), "none");
  // A year byte of 0xFF alone makes the stamp print "none".
  EXPECT_EQ(StampText({'B', 23, 1, 0xFF}), "none");
}

TEST(StampText, RoundTripsThroughTheName) {
  const VersionStamp stamps[] = {{'B' | kStable, 23, 1, 15}, {'Z', 31, 12, 99}, {'A', 1, 1, 6}};
  for (const auto& s : stamps) {
    // StampText ends in "+" or "_", the same separator as in "150123B_Zentor4.hex", so it can be
    // prefixed directly and parsed back.
    const std::string name = StampText(s) + "Zentor4.hex";
    ScopedStartupState startup;
    startup.SetRunMode(1);
    EXPECT_EQ(VersionStampFromFile(name), s) << name;
  }
}

TEST(StampSerialText, Texts) {
  // Bytes print from last to first: 26, 12, 8 as "261208", then 3, 3, 10 as "030310", then byte 1
  // as three decimal digits and byte 0 as two hex digits.
  EXPECT_EQ(SerialText({0x3C, 7, 10, 3, 3, 8, 12, 26}), "261208-030310-0073c");
  EXPECT_EQ(SerialText({0x00, 255, 59, 59, 23, 31, 1, 0}), "000131-235959-25500");
  EXPECT_EQ(SerialText({0x3C, 7, 10, 3, 3, 8, 12, 0xFF}), "none");
  EXPECT_EQ(SerialText({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "none");
}

TEST_F(StampTimeZone, TimeTextInLocalTime) {
  UseZone("UTC0");
  EXPECT_EQ(TimeText(0), "01.01.1970-00:00:00");
  EXPECT_EQ(TimeText(1796698990), "08.12.2026-03:03:10");
  // Values near the 32-bit limit still format, while 0xFFFFFFFF below prints "none".
  EXPECT_EQ(TimeText(0xFFFFFFFE), "07.02.2106-06:28:14");
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // In winter CET is one hour ahead, so 03:03:10 UTC becomes 04:03:10.
  EXPECT_EQ(TimeText(1796698990), "08.12.2026-04:03:10");
  EXPECT_EQ(TimeText(1782907200), "01.07.2026-14:00:00");  // summer time
  EXPECT_EQ(TimeText(0xFFFFFFFF), "none");
}

}  // namespace
}  // namespace sparvane
