/*
 * Checks how the parts of a programming record are made. FileSha256 gives the lowercase hex digest
 * of a file's bytes, or an empty optional for anything that cannot be read as a file. The serial
 * helpers turn eight bytes into a hex form and into the window's text form, and parse either form
 * back. MakeUploadRecord fills a ProgrammingRecord from an UploadAttempt, taking details from the
 * head, the firmware file and the host. OutcomeOfJob and UploadOutcomeText map each job failure
 * kind to the text a record stores.
 */
#include "records/programming_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/package_test_util.h"
#include "records/file_digest.h"
#include "records/keep_record.h"
#include "records/serial_text.h"
#include "records/upload_outcome.h"

namespace sparvane {
namespace {

using testing::TempDir;
using testing::WriteText;

TEST(FileSha256, KnownDigests) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* digest;
  };
  // FIPS 180-2 examples; the long one crosses the read buffer many times.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir.File(c.name), c.bytes);
    // value_or turns a missing digest into "none", so a failure shows up as a mismatch and not as
    // a crash.
    EXPECT_EQ(FileSha256(dir.File(c.name)).value_or("none"), c.digest);
  }
}

TEST(FileSha256, NothingForWhatIsNotAReadableFile) {
  TempDir dir;
  // A missing file, a directory and a FIFO: none is a regular file, and each must give an empty
  // optional.
  ASSERT_EQ(mkfifo((dir.File("fifo")).c_str(), 0600), 0);
  for (const std::string& path : {dir.File("missing.hex"), dir.Path(), dir.File("fifo")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(FileSha256(path));
  }
}

TEST(SerialText, HexAndTheWindowsTextNameTheSameUnit) {
  // Random 0x42, station level 1, 10:15:30 on 1 Dec 2025.
  const SerialNumber serial = {0x42, 1, 30, 15, 10, 1, 12, 25};
  // The eight bytes in order as two lowercase hex digits each: 30 gives 1e, 12 gives 0c and 25
  // gives 19.
  EXPECT_EQ(SerialHex(serial), "42011e0f0a010c19");
  EXPECT_EQ(SerialText(serial), "251201-101530-00142");
  // Parsing accepts upper-case hex as well as the text form, and all three must give back the same
  // eight bytes.
  for (const char* text : {"42011e0f0a010c19", "42011E0F0A010C19", "251201-101530-00142"}) {
    SCOPED_TRACE(text);
    const auto parsed = SerialFromText(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, serial);
  }
  // Rejected: empty input, a digit short, a non-hex or non-digit character, a wrong or misplaced
  // separator, and an out-of-range last group.
  for (const char* bad : {"", "42011e0f0a010c1", "42011e0f0a010c1g", "251201-101530-256ff",
                          "251201x101530-00142", "2512-1-101530-00142", "251201-101530-0014g"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SerialFromText(bad));
  }
}

TEST(UploadRecord, TakesTheUnitTheFileAndTheStation) {
  TempDir dir;
  const std::string file = dir.File("150123B+_Zentor4_A.hex");
  WriteText(file, "abc");
  DeviceHead head;
  const uint8_t serial[8] = {0x42, 1, 30, 15, 10, 1, 12, 25};
  // MakeUploadRecord finds the serial at offset INFO_SERIAL_NUMBER of the head's info bytes.
  std::copy(serial, serial + 8, head.info.begin() + INFO_SERIAL_NUMBER);
  head.hardwareKey = 0x0301;
  head.processorName = "ATmega64";
  head.customerCode = 200;

  UploadAttempt attempt;
  attempt.head = &head;
  attempt.firmwarePath = file;
  attempt.port = "COM3";
  attempt.startMs = NowMs();
  attempt.kind = UploadOutcome::kDeclined;
  attempt.resultText = "Program anyway ???";
  const ProgrammingRecord r = MakeUploadRecord(attempt);

  // A fresh 36-character id for each record; the last check shows NewRecordId does not repeat it.
  EXPECT_EQ(r.id.size(), 36u);
  EXPECT_EQ(r.serial, "42011e0f0a010c19");
  EXPECT_EQ(r.hardwareKey, 0x0301);
  EXPECT_EQ(r.processor, "ATmega64");
  EXPECT_EQ(r.customerCode, 200);
  EXPECT_EQ(r.fileName, "150123B+_Zentor4_A.hex");
  // The version stamp is the file name up to its first underscore.
  EXPECT_EQ(r.versionStamp, "150123B+");
  // The file holds "abc", so this is the abc digest checked above.
  EXPECT_EQ(r.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(r.failureKind, "declined");
  EXPECT_EQ(r.resultText, "Program anyway ???");
  EXPECT_EQ(r.port, "COM3");
  EXPECT_GE(r.endMs, r.startMs);
  // One byte is held back so the name always ends in a zero, even if gethostname cuts it short.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(r.station, host);
  EXPECT_FALSE(r.user.empty());
  EXPECT_EQ(r.toolVersion, SPARVANE_VERSION);
  EXPECT_NE(NewRecordId(), r.id);
}

// A head that was never read leaves the unit's fields empty rather than
// inventing a serial number; a file that cannot be read leaves the digest empty.
TEST(UploadRecord, WithoutHeadOrFile) {
  UploadAttempt attempt;
  // With no head set and a path that does not exist, the name and stamp still come from the path
  // alone.
  attempt.firmwarePath = "/nonexistent/251201A+_Zentor4.hex";
  attempt.kind = UploadOutcome::kFile;
  const ProgrammingRecord r = MakeUploadRecord(attempt);
  EXPECT_EQ(r.serial, "");
  EXPECT_EQ(r.processor, "");
  EXPECT_EQ(r.fileName, "251201A+_Zentor4.hex");
  EXPECT_EQ(r.versionStamp, "251201A+");
  EXPECT_EQ(r.sha256, "");
  EXPECT_EQ(r.failureKind, "file");
}

// A record keeps the kind a plant scripts on; every way a job can end maps to one.
TEST(UploadOutcome, EachJobFailureKindHasItsRecordText) {
  // One case for every failure kind a job can end with.
  const struct {
    FailureKind kind;
    const char* text;
  } cases[] = {
      {FailureKind::kNone, "ok"},
      {FailureKind::kCommunication, "communication"},
      {FailureKind::kFile, "file"},
      {FailureKind::kVerify, "verify"},
      {FailureKind::kBootloader, "bootloader"},
      {FailureKind::kInterrupted, "stopped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UploadOutcomeText(OutcomeOfJob(c.kind)), c.text);
  }
}

}  // namespace
}  // namespace sparvane
