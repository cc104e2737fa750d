// Records for the tests: every field set, the texts awkward on purpose (quotes,
// separators, a line end, a byte that is not UTF-8), the numbered ones distinct.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "records/programming_record.h"

namespace sparvane::testing {

// The name holds a comma, a quote, a semicolon, a line end and a lone byte that is not valid
// UTF-8, followed by valid UTF-8.
inline constexpr char kAwkwardFileName[] = "251201A+_Zen,tor\"4\";\n\xE9t\xC3\xA9_A.hex";
inline constexpr int64_t kSampleStartMs = 1796000000123;  // 2026-11-30T00:53:20.123Z

// Records with different n differ in serial, hardware key, port and start; id comes from
// NewRecordId on every call, so two calls with the same n still differ.
inline ProgrammingRecord SampleRecord(int n = 0) {
  ProgrammingRecord r;
  r.id = NewRecordId();
  char serial[17];
  // The first and third bytes come from n: n = 1 gives "0101010f0a010a1a". The first byte keeps
  // serials distinct for n from 0 to 255.
  std::snprintf(serial, sizeof serial, "%02x01%02x0f0a010a1a", n & 0xFF, n % 60);
  r.serial = serial;
  r.hardwareKey = 0x0301 + n;
  r.processor = "ATmega64";
  r.customerCode = 200;
  r.fileName = kAwkwardFileName;
  r.versionStamp = "251201A+";
  // The length of a SHA-256 digest in hex.
  r.sha256 = std::string(64, 'a');
  r.failureKind = "verify";
  r.resultText = "Verifying - doesn't match (repeatly), UNFINISHED...";
  r.station = "line-3, station \"B\"";
  r.port = "COM" + std::to_string(3 + n);
  r.user = "operator";
  r.startMs = kSampleStartMs + int64_t{n} * 60000;
  // 4321 ms later, which gives the 24.444 s end time the listing tests expect.
  r.endMs = r.startMs + 4321;
  r.toolVersion = "0.1.0";
  return r;
}

// One check per field, so a failure names the field that changed rather than just reporting that
// the records differ.
inline void ExpectSameRecord(const ProgrammingRecord& a, const ProgrammingRecord& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.hardwareKey, b.hardwareKey);
  EXPECT_EQ(a.processor, b.processor);
  EXPECT_EQ(a.customerCode, b.customerCode);
  EXPECT_EQ(a.fileName, b.fileName);
  EXPECT_EQ(a.versionStamp, b.versionStamp);
  EXPECT_EQ(a.sha256, b.sha256);
  EXPECT_EQ(a.failureKind, b.failureKind);
  EXPECT_EQ(a.resultText, b.resultText);
  EXPECT_EQ(a.station, b.station);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.user, b.user);
  EXPECT_EQ(a.startMs, b.startMs);
  EXPECT_EQ(a.endMs, b.endMs);
  EXPECT_EQ(a.toolVersion, b.toolVersion);
}

}  // namespace sparvane::testing
