/*
 * Runs the download job that reads a unit's flash into an Intel HEX file, then reloads the file
 * with THexFile and compares it with the simulated flash. A parameterised suite covers several
 * profiles, including an SH2 part whose start vector and head area are rewritten in the file.
 * Single tests cover an erased unit, a target path that cannot be created, and a unit that falls
 * silent partway, which must leave any old file in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/hex_file.h"
#include "jobs/job_texts.h"
#include "jobs/transfer_test_util.h"

namespace sparvane {
namespace {

using testing::ProfileNamed;
using testing::ReadBytes;
using testing::RunJob;
using testing::SimLink;
using testing::TempDir;

// What the file must hold: the unit's flash over the image the head read laid
// out, erased elsewhere.
std::vector<uint8_t> ExpectedImage(const std::vector<uint8_t>& flash, const DeviceHead& h) {
  // Bytes below imageStart stay 0xFF; only imageStart up to imageSize comes from flash.
  std::vector<uint8_t> image(static_cast<size_t>(h.imageSize), 0xFF);
  std::copy(flash.begin() + h.imageStart, flash.begin() + h.imageSize,
            image.begin() + h.imageStart);
  return image;
}

// Parameter: the profile name passed to ProfileNamed.
class DownloadProfile : public ::testing::TestWithParam<const char*> {};

TEST_P(DownloadProfile, FileHoldsTheUnitsFlash) {
  TempDir dir;
  const std::string file = dir.File("back.hex");
  SimLink link(ProfileNamed(GetParam()));
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(RunJob(link, [&] { return link.ch.RequestDownload(file); }), 0)
      << link.ch.errorText << " / " << link.ch.resultDetail;
  // After a successful download, statusText is left at the store-hex text.
  EXPECT_STREQ(link.ch.statusText.load(), text::kStoreHex);

  const DeviceHead& h = link.ch.head;
  const std::vector<uint8_t> flash = link.unit.GetMemories().flash;
  std::vector<uint8_t> expected = ExpectedImage(flash, h);
  if (h.family == FAMILY_SH2) {
    // The application's start vector, not the bootloader's, and no head data.
    std::copy(flash.begin() + 0xFD4, flash.begin() + 0xFDC, expected.begin());
    std::fill(expected.begin() + 0xFBC, expected.begin() + 0x1000, 0xFF);
    // Guards the SH2 case: if the application vector equalled the raw flash start, the
    // substitution above would go untested.
    ASSERT_NE(std::vector<uint8_t>(flash.begin(), flash.begin() + 8),
              std::vector<uint8_t>(expected.begin(), expected.begin() + 8));
  }
  // The loader is sized to imageSize, so the whole loaded image can be compared byte for byte with
  // `expected`.
  THexFile loaded(static_cast<uint32_t>(h.imageSize));
  ASSERT_EQ(loaded.LoadHex(file), 0) << loaded.hexError;
  EXPECT_TRUE(loaded.data == expected);

  // The whole plan was worked off.
  const auto& p = link.ch.jobParams;
  // The job ran through four phases.
  EXPECT_EQ(p.phaseCount.load(), 4);
  // Progress is 20, plus pageSize/4+3 per page, plus 10. For example, a 128-byte page gives 35 per
  // page, so 10 pages give 20+350+10 = 380.
  EXPECT_EQ(p.progressTotal, 20 + (h.pageSize / 4 + 3) * link.ch.hexImage.pageCount + 10);
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadProfile,
                         ::testing::Values("atmega128", "atmega328", "dspic30f4011", "sh7047",
                                           "samc21", "atmega-unknown"),
                         [](const auto& info) {
                           // gtest test names allow only letters, digits and underscores, so
                           // "atmega-unknown" becomes "atmegaunknown".
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST(DownloadJob, ErasedUnitGivesAFileWithoutData) {
  TempDir dir;
  const std::string file = dir.File("empty.hex");
  SimLink link(ProfileNamed("atmega328-empty"));
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(RunJob(link, [&] { return link.ch.RequestDownload(file); }), 0) << link.ch.errorText;
  const std::vector<uint8_t> text = ReadBytes(file);
  // A fully erased unit yields only the Intel HEX end-of-file record.
  EXPECT_EQ(std::string(text.begin(), text.end()), ":00000001FF\r\n");
}

TEST(DownloadJob, FileThatCannotBeCreatedFailsTheJob) {
  TempDir dir;
  SimLink link(ProfileNamed("atmega328"));
  ASSERT_TRUE(link.Connect());
  // The folder "no/such" does not exist, so the file cannot be created; the job returns 2.
  EXPECT_EQ(RunJob(link, [&] { return link.ch.RequestDownload(dir.File("no/such/x.hex")); }), 2);
  EXPECT_EQ(link.ch.errorText, text::kStoringHexFailed);
  EXPECT_EQ(link.ch.failureKind, FailureKind::kFile);
  // rfind with position 0 returns 0 only when resultDetail starts with that text.
  EXPECT_EQ(link.ch.resultDetail.rfind("StoreHex: Can't create file !", 0), 0u)
      << link.ch.resultDetail;
}

TEST(DownloadJob, UnitFallingSilentFailsTheDownload) {
  TempDir dir;
  const std::string file = dir.File("back.hex");
  // An existing file with known content, to check that a failed download leaves it alone.
  testing::WriteBytes(file, {'o', 'l', 'd'});
  SimLink link(ProfileNamed("atmega328"));
  ASSERT_TRUE(link.Connect());
  // The head read alone: how many frames it takes, so that the unit can fall
  // silent in the middle of the pages.
  const uint64_t before = link.unit.GetStatus().frames;
  ASSERT_EQ(testing::ReadHeadJob(link), 0);
  // Frames the unit counted for one head read alone.
  const int headFrames = static_cast<int>(link.unit.GetStatus().frames - before);
  sim::Faults faults;
  // The download job opens with the same head read, so silence starts 40 frames into the page
  // transfers.
  faults.silentFromFrame = headFrames + 40;
  link.unit.SetFaults(faults);

  EXPECT_EQ(RunJob(link, [&] { return link.ch.RequestDownload(file); }), 2);
  EXPECT_EQ(link.ch.errorText, text::kDownloadingFailed);
  EXPECT_EQ(link.ch.failureKind, FailureKind::kCommunication);
  EXPECT_FALSE(link.ch.resultDetail.empty());
  const std::vector<uint8_t> kept = ReadBytes(file);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old") << "the file is written only at the end";
}

}  // namespace
}  // namespace sparvane
