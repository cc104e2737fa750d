/*
 * Exercises THexFile: loading Intel HEX and Motorola S-records from files, from FILE streams and
 * from in-memory package text, storing images as Intel HEX, counting used pages, and working with
 * the srec_cat and objcopy tools. Ihex and Srec build records with correct checksums, so each
 * malformed case breaks exactly one field. BadCases feeds the same inputs to LoadHexText,
 * ParseHexText and LoadHex, and each must give the exact operator text in hexError, with the
 * specifics kept separately in hexDetail. The store tests compare HexText with records built by
 * Ihex, and the round trips load back or convert what StoreHex wrote. The tool fixtures run shell
 * commands and need srec_cat and objcopy on the path.
 */
#include "files/hex_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_contents.h"
#include "temp_dir.h"

namespace sparvane {
namespace {

using testing::ReadFile;
using testing::TempDir;

// ---------------------------------------------------------------- helpers

std::string Hex2(unsigned b) {
  char buf[3];
  // A buffer of 3 holds two digits and the NUL; masking keeps only the low byte, so 0x1FE prints
  // "FE".
  std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
  return buf;
}

// An Intel HEX record with a correct checksum (no line end).
std::string Ihex(unsigned type, unsigned offset, const std::vector<uint8_t>& d) {
  // The Intel checksum covers the count, both offset bytes, the type and the data; for Ihex(0, 0,
  // {0x11}) the sum is 1 + 0 + 0 + 0 + 0x11 = 0x12, and 0x100 - 0x12 = 0xEE gives ":0100000011EE".
  unsigned sum = static_cast<unsigned>(d.size()) + (offset >> 8) + (offset & 0xFF) + type;
  std::string s =
      ":" + Hex2(static_cast<unsigned>(d.size())) + Hex2(offset >> 8) + Hex2(offset) + Hex2(type);
  for (uint8_t b : d) {
    s += Hex2(b);
    sum += b;
  }
  // A low sum byte of 0 gives 0x100, which Hex2 masks to "00"; the end record has a sum of 1 and
  // so ends in "FF".
  return s + Hex2(0x100 - (sum & 0xFF));
}

// An S-record with a correct checksum; addrBytes from the type.
std::string Srec(char type, uint32_t address, const std::vector<uint8_t>& d) {
  // S2 and S8 take 3 address bytes, S3 and S7 take 4, and every other type (S0, S1, S5, S9) takes
  // 2.
  const int addrBytes = (type == '2' || type == '8') ? 3 : (type == '3' || type == '7') ? 4 : 2;
  // The count covers the address bytes, the data and the checksum byte; an S1 with one data byte
  // gives 2 + 1 + 1 = 4.
  const unsigned count = static_cast<unsigned>(addrBytes + d.size() + 1);
  unsigned sum = count;
  std::string s = std::string("S") + type + Hex2(count);
  // The address is written most significant byte first, and each byte is added to the sum as it is
  // written.
  for (int j = addrBytes - 1; j >= 0; --j) {
    s += Hex2(address >> (8 * j));
    sum += (address >> (8 * j)) & 0xFF;
  }
  for (uint8_t b : d) {
    s += Hex2(b);
    sum += b;
  }
  // S-records use the one's complement of the low byte: "S9030000FC" has count 3 and a zero
  // address, so the sum is 3 and 0xFF - 3 = 0xFC.
  return s + Hex2(0xFF - (sum & 0xFF));
}

const std::string kEof = ":00000001FF";

// The end is appended after every line, the last one included, so the text always ends with a line
// end; the noend case below strips that final end.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string t;
  for (const auto& l : lines) t += l + end;
  return t;
}

void WriteAll(const std::string& path, const std::string& s) {
  // Binary mode writes "\r\n" and NUL bytes to the file unchanged.
  std::ofstream f(path, std::ios::binary);
  f << s;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so the tool fixtures are reproducible.
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

// hexError is the system's text exactly; the detail has a field of its own.
void ExpectError(const std::string& hexError, const std::string& system) {
  EXPECT_EQ(hexError, system);
}

// The names in a directory, without "." and "..".
std::vector<std::string> EntryNames(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list; the order is whatever readdir returns, so
  // callers compare only against lists of one entry.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Runs a shell command; fails the test with its output when it does not exit 0.
bool RunTool(const std::string& cmd) {
  // Error output is merged into the capture so that a failing command's messages appear in the
  // test failure.
  std::string full = cmd + " 2>&1";
  std::FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return false;
  }
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns the wait status; any nonzero value, a shell that cannot find the command
  // included, fails the test.
  const int rc = ::pclose(p);
  if (rc != 0) {
    ADD_FAILURE() << cmd << " failed (" << rc << "):\n" << out;
    return false;
  }
  return true;
}

// ------------------------------------------------------- malformed inputs

struct BadCase {
  const char* name;
  std::string text;
  std::string message;  // the operator's text, exactly
  // The default 0x100 is small enough for the overflow cases, which write at 0xFF, to run off the
  // end.
  uint32_t size = 0x100;
  bool packageOnly = false;  // a file reads empty lines and NULs differently
};

std::vector<BadCase> BadCases() {
  const std::string d0 = Ihex(0, 0x0000, {1, 2, 3, 4});
  // 144 data bytes give 1 + 2 × (1 + 2 + 1 + 144 + 1) = 299 characters, more than one
  // 254-character read, so the error is reported at char 254.
  std::string longLine = Ihex(0, 0, std::vector<uint8_t>(144, 0x11));  // 299 characters
  // Positions are 1-based and name where the failing field starts, not the bad digit:
  // ":01000Z0000FF" fails at char 4, where the offset begins. A record that runs out fails one
  // past its last character, so ":04000000AABBCC", with 15 characters, fails at 16.
  return {
      {"empty text", "", "LoadHex: Unexpected end of file !"},
      {"no end record", Lines({d0}), "LoadHex: Unexpected end of file !"},
      {"only unrecognised lines", "hello\nworld\n", "LoadHex: Unexpected end of file !"},
      {"bare LF ends the package text", Lines({d0, "", kEof}), "LoadHex: Unexpected end of file !",
       0x100, true},
      {"NUL ends the package text", d0 + "\n" + std::string(1, '\0') + kEof + "\n",
       "LoadHex: Unexpected end of file !", 0x100, true},
      {"S-records without S9", Lines({Srec('1', 0, {1, 2})}), "LoadHex: Unexpected end of file !"},
      {"second line not a record", Lines({d0, "S1030000FC", kEof}),
       "LoadHex: Error in file (line:2, char:1) !"},
      {"line of blanks", Lines({d0, "   ", kEof}), "LoadHex: Error in file (line:2, char:1) !"},
      {"count not hex", Lines({":G0000000FF", kEof}), "LoadHex: Error in file (line:1, char:2) !"},
      {"count one digit then end", Lines({":1"}), "LoadHex: Error in file (line:1, char:2) !"},
      {"offset not hex", Lines({":0100G00000FF", kEof}),
       "LoadHex: Error in file (line:1, char:4) !"},
      {"offset last digit not hex", Lines({":01000Z0000FF", kEof}),
       "LoadHex: Error in file (line:1, char:4) !"},
      {"record type not hex", Lines({":010000X000FF", kEof}),
       "LoadHex: Error in file (line:1, char:8) !"},
      {"second data byte not hex", Lines({":0300000011Q23344", kEof}),
       "LoadHex: Error in file (line:1, char:12) !"},
      {"count runs past the line", Lines({":04000000AABBCC", kEof}),
       "LoadHex: Error in file (line:1, char:16) !"},
      {"count runs past the line mid-pair", Lines({":04000000AABBCCD", kEof}),
       "LoadHex: Error in file (line:1, char:16) !"},
      {"checksum missing", Lines({":0100000011", kEof}),
       "LoadHex: Error in file (line:1, char:12) !"},
      {"checksum not hex", Lines({":01000000110X", kEof}),
       "LoadHex: Error in file (line:1, char:12) !"},
      {"checksum wrong", Lines({d0, ":0100000011EF", kEof}), "LoadHex: Checksum error (line:2) !"},
      {"end record checksum wrong", Lines({d0, ":00000001FE"}),
       "LoadHex: Checksum error (line:2) !"},
      {"type 05", Lines({d0, Ihex(5, 0, {0, 0, 0x12, 0x34}), kEof}),
       "LoadHex: Unknown rectype (line:2) !"},
      {"type 06", Lines({Ihex(6, 0, {}), kEof}), "LoadHex: Unknown rectype (line:1) !"},
      {"type FF", Lines({Ihex(0xFF, 0, {}), kEof}), "LoadHex: Unknown rectype (line:1) !"},
      {"segment record without data", Lines({Ihex(2, 0, {}), kEof}),
       "LoadHex: Error in file (line:1, char:2) !"},
      {"linear record with one byte", Lines({Ihex(4, 0, {1}), kEof}),
       "LoadHex: Error in file (line:1, char:2) !"},
      {"data at the image end", Lines({d0, Ihex(0, 0xFF, {1, 2}), kEof}),
       "LoadHex: Address space overflow (line:2) !"},
      {"segment base beyond the image", Lines({Ihex(2, 0, {0x00, 0x10}), Ihex(0, 0, {1}), kEof}),
       "LoadHex: Address space overflow (line:2) !"},
      {"linear base beyond the image", Lines({Ihex(4, 0, {0x00, 0x01}), Ihex(0, 0, {1}), kEof}),
       "LoadHex: Address space overflow (line:2) !"},
      {"only data at or above 0x100000", Lines({Ihex(4, 0, {0x00, 0x10}), d0, kEof}),
       "LoadHex: PageHex - Empty hex file !"},
      {"segment F000 reaches 0xF0000, below the limit", Lines({Ihex(2, 0, {0xF0, 0x00}), d0, kEof}),
       "LoadHex: Address space overflow (line:2) !"},
      {"only 0xFF bytes", Lines({Ihex(0, 0, {0xFF, 0xFF}), kEof}),
       "LoadHex: PageHex - Empty hex file !"},
      {"nothing but the end record", Lines({kEof}), "LoadHex: PageHex - Empty hex file !"},
      {"line longer than 254 characters", Lines({longLine, kEof}),
       "LoadHex: Error in file (line:1, char:254) !", 0x1000},
      // S-records
      {"S4", Lines({"S4030000FC", "S9030000FC"}), "LoadHex: Error in file (line:1, char:2) !"},
      {"S6", Lines({"S6030000FC", "S9030000FC"}), "LoadHex: Error in file (line:1, char:2) !"},
      {"S type letter", Lines({Srec('1', 0, {1}), "SX030000FC"}),
       "LoadHex: Error in file (line:2, char:2) !"},
      {"bare S", Lines({"S", "S9030000FC"}), "LoadHex: Error in file (line:1, char:2) !"},
      {"blank line in S-records", Lines({Srec('1', 0, {1}), " ", "S9030000FC"}),
       "LoadHex: Error in file (line:2, char:1) !"},
      {"S-record line without the S", Lines({Srec('1', 0, {1}), "X1040000EB", "S9030000FC"}),
       "LoadHex: Error in file (line:2, char:1) !"},
      {"Intel record among S-records", Lines({Srec('1', 0, {1}), Ihex(0, 0, {1}), "S9030000FC"}),
       "LoadHex: Error in file (line:2, char:1) !"},
      {"S count not hex", Lines({"S1G30000FC", "S9030000FC"}),
       "LoadHex: Error in file (line:1, char:3) !"},
      {"S count too small for S1", Lines({"S1020000FD", "S9030000FC"}),
       "LoadHex: Error in file (line:1, char:3) !"},
      {"S1 address not hex", Lines({"S10400Z011EA", "S9030000FC"}),
       "LoadHex: Error in file (line:1, char:5) !"},
      {"S2 address cut short", Lines({"S20400001", "S9030000FC"}),
       "LoadHex: Error in file (line:1, char:5) !"},
      {"S3 data byte not hex", Lines({"S3070000000011GG22", "S9030000FC"}),
       "LoadHex: Error in file (line:1, char:15) !"},
      {"S1 checksum missing", Lines({"S104000011", "S9030000FC"}),
       "LoadHex: Error in file (line:1, char:11) !"},
      {"S1 checksum wrong", Lines({"S104000011EB", "S9030000FC"}),
       "LoadHex: Checksum error (line:1) !"},
      {"S9 checksum wrong", Lines({Srec('1', 0, {1}), "S9030000FD"}),
       "LoadHex: Checksum error (line:2) !"},
      {"S1 beyond the image", Lines({Srec('1', 0xFE, {1, 2, 3}), "S9030000FC"}),
       "LoadHex: Address space overflow (line:1) !"},
      {"S3 far beyond the image", Lines({Srec('3', 0xFFFFFFFF, {1}), "S70500000000FA"}),
       "LoadHex: Address space overflow (line:1) !"},
      // Decision: an S5 count mismatch is "Error in file" at the count field (char 5).
      {"S5 count too high",
       Lines({Srec('0', 0, {'h'}), Srec('1', 0, {1}), Srec('5', 2, {}), "S9030000FC"}),
       "LoadHex: Error in file (line:3, char:5) !"},
      {"S5 counts only since the last S0",
       Lines({Srec('1', 0, {1}), Srec('0', 0, {}), Srec('1', 1, {1}), Srec('5', 2, {}),
              "S9030000FC"}),
       "LoadHex: Error in file (line:4, char:5) !"},
      {"S5 of zero after data", Lines({Srec('1', 0, {1}), Srec('5', 0, {}), "S9030000FC"}),
       "LoadHex: Error in file (line:2, char:5) !"},
      {"S-records: only 0xFF", Lines({Srec('1', 0, {0xFF}), "S9030000FC"}),
       "LoadHex: PageHex - Empty hex file !"},
  };
}

TEST(HexFileMalformed, EachInputGivesItsExactText) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case, so no state is carried from one input to the next.
    THexFile img(c.size);
    EXPECT_EQ(img.LoadHexText(c.text), 1);
    ExpectError(img.hexError, c.message);
    // The result of the parser itself names the same failure.
    THexFile again(c.size);
    const HexResult r = again.ParseHexText(c.text);
    // The empty-image result comes from the page count that runs after a successful parse, so
    // ParseHexText alone reports Ok for those cases.
    if (c.message.find("PageHex") == std::string::npos) {
      EXPECT_EQ(HexSystemText(r), c.message);
    } else {
      EXPECT_TRUE(r.Ok());
    }
  }
}

TEST(HexFileMalformed, SameTextsFromAFile) {
  TempDir dir;
  int i = 0;
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    if (c.packageOnly) continue;
    // Each case gets its own numbered file, and the counter moves only for cases that are actually
    // written.
    const std::string path = dir.File("bad" + std::to_string(i++) + ".hex");
    WriteAll(path, c.text);
    THexFile img(c.size);
    EXPECT_EQ(img.LoadHex(path), 1);
    ExpectError(img.hexError, c.message);
    // For file loads the detail must begin with the path.
    EXPECT_EQ(img.hexDetail.rfind(path, 0), 0u) << img.hexDetail;
  }
}

TEST(HexFileMalformed, DetailIsKeptApartFromTheSystemText) {
  struct Case {
    std::string text;
    const char* source;
    const char* error;
    const char* detail;
  };
  const Case cases[] = {
      {Lines({":0100000011EF", kEof}), "230115b_Zentor_v12.hex",
       "LoadHex: Checksum error (line:1) !",
       "230115b_Zentor_v12.hex: record sum 0x01, checksum byte should be 0xEE"},
      {Lines({":0100000G11EF"}), "", "LoadHex: Error in file (line:1, char:8) !",
       "record type is not hexadecimal"},
      {Lines({Srec('1', 0, {1}), Srec('5', 3, {}), "S9030000FC"}), "",
       "LoadHex: Error in file (line:2, char:5) !",
       "S5 record count 3, but 1 data records since the last S0"},
      {Lines({Ihex(0, 0, {1})}), "", "LoadHex: Unexpected end of file !",
       "no end record in 1 lines"},
      {Lines({Ihex(0, 0, {0xFF}), kEof}), "e.hex", "LoadHex: PageHex - Empty hex file !", "e.hex"},
  };
  // One image is reused across the cases, which shows that each failure replaces both texts
  // instead of adding to them. In the first case the record sums to 1 + 0x11 + 0xEF = 0x101, so
  // the detail reports sum 0x01 and the correct byte 0xEE.
  THexFile img(0x100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(img.LoadHexText(c.text, c.source), 1);
    EXPECT_EQ(img.hexError, c.error);
    EXPECT_EQ(img.hexDetail, c.detail);
  }
  // Success clears both.
  EXPECT_EQ(img.LoadHexText(Lines({Ihex(0, 0, {1}), kEof})), 0);
  EXPECT_EQ(img.hexError, "");
  EXPECT_EQ(img.hexDetail, "");
}

TEST(HexFileMalformed, FailureKeepsWhatWasStoredBefore) {
  THexFile img(0x10);
  // Six bytes from 0x0C in a 0x10-byte image: addresses 0x0C to 0x0F receive 1 to 4 before the
  // fifth byte overflows, and the overflow is reported ahead of the missing end record.
  EXPECT_EQ(img.LoadHexText(Lines({Ihex(0, 0x0C, {1, 2, 3, 4, 5, 6})})), 1);
  ExpectError(img.hexError, "LoadHex: Address space overflow (line:1) !");
  EXPECT_EQ(img.data[0x0C], 1);
  EXPECT_EQ(img.data[0x0F], 4);
}

TEST(HexFileMalformed, NoImageBuffer) {
  // A default-constructed image and one of size 0 both refuse to load, even a bare end record,
  // with the memory error and not the empty-file one.
  THexFile img;
  EXPECT_EQ(img.LoadHexText(Lines({Ihex(0, 0, {1}), kEof})), 1);
  ExpectError(img.hexError, "LoadHex: Not enought memory !");
  THexFile zero(0);
  EXPECT_EQ(zero.LoadHexText(Lines({kEof})), 1);
  ExpectError(zero.hexError, "LoadHex: Not enought memory !");
  TempDir dir;
  WriteAll(dir.File("a.hex"), Lines({Ihex(0, 0, {1}), kEof}));
  EXPECT_EQ(img.LoadHex(dir.File("a.hex")), 1);
  ExpectError(img.hexError, "LoadHex: Not enought memory !");
}

TEST(HexFileMalformed, FileCannotBeOpened) {
  TempDir dir;
  THexFile img(0x100);
  EXPECT_EQ(img.LoadHex(dir.File("missing.hex")), 1);
  EXPECT_EQ(img.hexError, "LoadHex: Can't open file !");
  EXPECT_EQ(img.hexDetail, (dir.File("missing.hex")) + ": No such file or directory");
}

TEST(HexFileMalformed, UnreadableAndUnrewindableInput) {
  TempDir dir;
  THexFile img(0x100);
  // A directory opens but cannot be read.
  EXPECT_EQ(img.LoadHex(dir.Path()), 1);
  ExpectError(img.hexError, "LoadHex: Fail access to file !");
  // A pipe cannot be rewound.
  std::FILE* p = ::popen("printf ':0100000011EE\\n:00000001FF\\n'", "r");
  ASSERT_NE(p, nullptr);
  // ParseHex takes an open stream; the piped text is valid, so the failure can only come from a
  // stream that cannot be rewound.
  const HexResult r = img.ParseHex(p);
  ::pclose(p);
  EXPECT_EQ(r.status, HexStatus::kFailAccess);
  ExpectError(img.hexError, "LoadHex: Fail access to file !");
}

// ------------------------------------------------------------ good inputs

TEST(HexFileLoad, IntelRecordsAndAddressing) {
  THexFile img(0x30010);
  const std::string text = Lines({
      Ihex(0, 0x0010, {0xAA, 0xBB}),
      Ihex(2, 0, {0x10, 0x00}),              // segment 0x1000: base 0x10000
      Ihex(0, 0xFFFE, {1, 2, 3, 4}),         // wraps within the segment
      Ihex(3, 0, {0x12, 0x34, 0x56, 0x78}),  // ignored
      Ihex(4, 0, {0x00, 0x02}),              // linear 0x20000
      Ihex(0, 0xFFFE, {5, 6, 7, 8}),         // runs on past 0x2FFFF
      Ihex(4, 0, {0x00, 0x10}),              // 0x100000: skipped
      Ihex(0, 0, {9, 9}),
      kEof,
      "garbage after the end is never read",
  });
  ASSERT_EQ(img.LoadHexText(text), 0) << img.hexError;
  EXPECT_EQ(img.format, 1);
  // Data at or above addressLimit is skipped rather than reported, which is why the record at
  // 0x100000 leaves data[0] blank.
  EXPECT_EQ(img.addressLimit, 0x100000u);
  EXPECT_EQ(img.data[0x10], 0xAA);
  EXPECT_EQ(img.data[0x11], 0xBB);
  // Under a segment record the 16-bit offset wraps: 0xFFFE plus four bytes writes 0x1FFFE and
  // 0x1FFFF, then 0x10000 and 0x10001.
  EXPECT_EQ(img.data[0x1FFFE], 1);
  EXPECT_EQ(img.data[0x1FFFF], 2);
  EXPECT_EQ(img.data[0x10000], 3);
  EXPECT_EQ(img.data[0x10001], 4);
  // Under a linear record the offset does not wrap: the same four bytes from 0x2FFFE run on to
  // 0x30001, and 0x20000 stays 0xFF.
  EXPECT_EQ(img.data[0x2FFFE], 5);
  EXPECT_EQ(img.data[0x2FFFF], 6);
  EXPECT_EQ(img.data[0x30000], 7);
  EXPECT_EQ(img.data[0x30001], 8);
  EXPECT_EQ(img.data[0x20000], 0xFF);
  EXPECT_EQ(img.data[0x0000], 0xFF);  // the record at 0x100000 was skipped
}

TEST(HexFileLoad, LinearRecordRunsPastSixtyFourK) {
  THexFile img(0x30010);
  ASSERT_EQ(img.LoadHexText(Lines({Ihex(4, 0, {0x00, 0x02}), Ihex(0, 0xFFFE, {5, 6, 7, 8}), kEof})),
            0)
      << img.hexError;
  EXPECT_EQ(img.data[0x2FFFE], 5);
  EXPECT_EQ(img.data[0x30001], 8);
  EXPECT_EQ(img.data[0x20000], 0xFF);
}

TEST(HexFileLoad, LowerCaseLoadsLikeUpperCase) {
  const std::string upper = Lines({Ihex(0, 0x00AB, {0xAB, 0xCD, 0xEF}), kEof});
  std::string lower = upper;
  // tolower changes only the hex letters here; ':' and the digits are unaffected.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  THexFile a(0x100), b(0x100);
  ASSERT_EQ(a.LoadHexText(upper), 0);
  ASSERT_EQ(b.LoadHexText(lower), 0) << b.hexError;
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(b.data[0xAB], 0xAB);
}

TEST(HexFileLoad, ImageStartClearsBelow) {
  THexFile img(0x10000);
  // Bytes below imageStart are reset to 0xFF after loading: the 1 at 0xBFFF and the 3 at 0 are
  // cleared, and the 2 at 0xC000 stays.
  img.imageStart = 0xC000;
  ASSERT_EQ(img.LoadHexText(Lines({Ihex(0, 0xBFFF, {1, 2}), Ihex(0, 0x0000, {3}), kEof})), 0);
  EXPECT_EQ(img.data[0xBFFF], 0xFF);
  EXPECT_EQ(img.data[0x0000], 0xFF);
  EXPECT_EQ(img.data[0xC000], 2);
  EXPECT_EQ(img.usedPages, 1);
  // Only bytes below imageStart: nothing left.
  EXPECT_EQ(img.LoadHexText(Lines({Ihex(0, 0x100, {3}), kEof})), 1);
  EXPECT_EQ(img.hexError, "LoadHex: PageHex - Empty hex file !");
  // imageStart beyond the image clears the whole image, nothing more.
  THexFile small(0x100);
  small.imageStart = 0xC000;
  EXPECT_EQ(small.LoadHexText(Lines({Ihex(0, 0, {3}), kEof})), 1);
  EXPECT_EQ(small.hexError, "LoadHex: PageHex - Empty hex file !");
}

TEST(HexFileLoad, AllocHexResetsImageStartNotPageFlags) {
  THexFile img(0x40);
  img.imageStart = 0xC000;
  img.data[3] = 0;
  // Only byte 3 is not 0xFF, so one of the four 16-byte pages is used; AllocHex then refills the
  // image and clears imageStart but leaves pageUsed until PageHex runs again.
  EXPECT_EQ(img.PageHex(16), 1);
  EXPECT_EQ(img.AllocHex(0x80), 0);
  EXPECT_EQ(img.imageStart, 0u);
  EXPECT_EQ(img.size, 0x80u);
  EXPECT_EQ(img.data, std::vector<uint8_t>(0x80, 0xFF));
  EXPECT_EQ(img.pageUsed.size(), 4u);  // left as it was
  EXPECT_EQ(img.pageUsed[0], 1);
}

TEST(HexFileLoad, SrecordsAllTypes) {
  THexFile img(0x20000);
  // The first S5 counts the S1, S2 and S3 records since the first S0; the second S0 restarts the
  // count at zero and replaces headerText, so the later S5 counts 1.
  const std::string text = Lines({
      Srec('0', 0, {'h', 'd', 'r', 0}),
      Srec('1', 0x0100, {1, 2}),
      Srec('2', 0x010000, {3}),
      Srec('3', 0x0001FFFF, {4}),
      Srec('5', 3, {}),
      Srec('0', 0, {'t', 'w', 'o'}),
      Srec('1', 0x0200, {5}),
      Srec('5', 1, {}),
      Srec('8', 0x000000, {}),
      "S1 after the end is never read",
  });
  ASSERT_EQ(img.LoadHexText(text), 0) << img.hexError;
  EXPECT_EQ(img.format, 2);
  EXPECT_EQ(img.headerText, "two");
  EXPECT_EQ(img.data[0x100], 1);
  EXPECT_EQ(img.data[0x101], 2);
  EXPECT_EQ(img.data[0x10000], 3);
  EXPECT_EQ(img.data[0x1FFFF], 4);
  EXPECT_EQ(img.data[0x200], 5);
  for (char end : {'7', '8', '9'}) {
    // Each end record type ends the load; Srec gives S7 four address bytes, S8 three and S9 two.
    THexFile e(0x200);
    ASSERT_EQ(e.LoadHexText(Lines({Srec('1', 0, {1}), Srec(end, 0, {})})), 0) << end;
  }
}

TEST(HexFileLoad, HeaderTextIsRaw) {
  THexFile img(0x10);
  ASSERT_EQ(img.LoadHexText(Lines({Srec('0', 0, {'a', 0, 'b'}), Srec('1', 0, {1}), "S9030000FC"})),
            0);
  // The S0 data is kept byte for byte, embedded NUL included.
  EXPECT_EQ(img.headerText, std::string("a\0b", 3));
}

TEST(HexFileLoad, LinesBeforeTheFormatAreSkipped) {
  THexFile img(0x10);
  // The comment line is skipped, since lines are skipped until the format is known, but the empty
  // line then ends the package text before any record is read.
  ASSERT_EQ(img.LoadHexText(Lines({"; a comment", "", Ihex(0, 0, {1}), kEof})), 1);
  // The empty line ends package text: nothing loaded.
  EXPECT_EQ(img.hexError, "LoadHex: Unexpected end of file !");
  EXPECT_EQ(img.hexDetail, "no end record in 1 lines");
  // "\r" and two blanks are not empty lines, so they are skipped like the comment and the record
  // loads; once a format is known, the same blanks are an error, as in the "line of blanks" case.
  ASSERT_EQ(img.LoadHexText(Lines({"; a comment", "\r", Ihex(0, 0, {1}), kEof})), 0);
  ASSERT_EQ(img.LoadHexText(Lines({"; a comment", "  ", Ihex(0, 0, {1}), kEof})), 0);
  EXPECT_EQ(img.data[0], 1);
}

TEST(HexFileLoad, CrLfAndLfBothLoad) {
  const std::vector<std::string> recs = {Ihex(0, 0, {1, 2, 3}), Ihex(0, 0x20, {4}), kEof};
  TempDir dir;
  WriteAll(dir.File("lf.hex"), Lines(recs, "\n"));
  WriteAll(dir.File("crlf.hex"), Lines(recs, "\r\n"));
  // The same text with only its final LF removed, so the end record has no line end.
  WriteAll(dir.File("noend.hex"), Lines(recs, "\n").substr(0, Lines(recs, "\n").size() - 1));
  THexFile a(0x40), b(0x40), c(0x40), t(0x40), u(0x40);
  ASSERT_EQ(a.LoadHex(dir.File("lf.hex")), 0) << a.hexError;
  ASSERT_EQ(b.LoadHex(dir.File("crlf.hex")), 0) << b.hexError;
  ASSERT_EQ(c.LoadHex(dir.File("noend.hex")), 0) << c.hexError;
  ASSERT_EQ(t.LoadHexText(Lines(recs, "\n")), 0) << t.hexError;
  ASSERT_EQ(u.LoadHexText(Lines(recs, "\r\n")), 0) << u.hexError;
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.data, c.data);
  EXPECT_EQ(a.data, t.data);
  EXPECT_EQ(a.data, u.data);
  EXPECT_EQ(a.data[0x20], 4);
  // With the default 16-byte pages a 0x40 image has 4 pages; bytes 0 to 2 fall in page 0 and byte
  // 0x20 in page 2.
  EXPECT_EQ(a.pageSize, 16);
  EXPECT_EQ(a.pageCount, 4);
  EXPECT_EQ(a.usedPages, 2);
  EXPECT_EQ(a.pageUsed, (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST(HexFileLoad, FileEmptyLineIsAnError) {
  // In a file an empty line is a line like any other; in package text it ends the input.
  TempDir dir;
  WriteAll(dir.File("a.hex"), Lines({Ihex(0, 0, {1}), "", kEof}, "\r\n"));
  THexFile img(0x10);
  EXPECT_EQ(img.LoadHex(dir.File("a.hex")), 1);
  ExpectError(img.hexError, "LoadHex: Error in file (line:2, char:1) !");
}

// 254 characters are read at a time; the rest of a longer line is the next line.
TEST(HexFileLoad, LineLengthBoundaries) {
  // An S1 record of 254 characters: count 0x7D, 2 address bytes, 122 data, checksum.
  const std::string rec254 = Srec('1', 0, std::vector<uint8_t>(122, 0x5A));
  // "S1" plus the count (2 characters), the address (4), 122 data bytes (244) and the checksum (2)
  // gives 254; the count 0x7D is 2 + 122 + 1.
  ASSERT_EQ(rec254.size(), 254u);
  const std::string rec252 = Srec('1', 0, std::vector<uint8_t>(121, 0x5A));
  ASSERT_EQ(rec252.size(), 252u);
  const std::string end = "S9030000FC";
  TempDir dir;
  THexFile img(0x100);

  // File: 254 characters and LF: the LF comes as an empty second piece (line 2).
  WriteAll(dir.File("a.s19"), Lines({rec254, end}));
  EXPECT_EQ(img.LoadHex(dir.File("a.s19")), 1);
  ExpectError(img.hexError, "LoadHex: Error in file (line:2, char:1) !");
  // The same with CR LF: the CR does not count (text mode).
  WriteAll(dir.File("b.s19"), Lines({rec254, end}, "\r\n"));
  EXPECT_EQ(img.LoadHex(dir.File("b.s19")), 1);
  ExpectError(img.hexError, "LoadHex: Error in file (line:2, char:1) !");
  // 253 characters and CR LF fit one read.
  WriteAll(dir.File("c.s19"), Lines({rec252 + " ", end}, "\r\n"));
  EXPECT_EQ(img.LoadHex(dir.File("c.s19")), 0) << img.hexError;

  // Package text: 254 characters and LF: the LF is a bare LF and ends the input.
  EXPECT_EQ(img.LoadHexText(Lines({rec254, end})), 1);
  ExpectError(img.hexError, "LoadHex: Unexpected end of file !");
  // 254 characters and CR LF: the CR LF piece is an empty line.
  EXPECT_EQ(img.LoadHexText(Lines({rec254, end}, "\r\n")), 1);
  ExpectError(img.hexError, "LoadHex: Error in file (line:2, char:1) !");
  // 253 characters and CR LF: the read stops after the CR, the LF is bare.
  EXPECT_EQ(img.LoadHexText(Lines({rec252 + " ", end}, "\r\n")), 1);
  ExpectError(img.hexError, "LoadHex: Unexpected end of file !");
  // 252 characters and CR LF load.
  EXPECT_EQ(img.LoadHexText(Lines({rec252, end}, "\r\n")), 0) << img.hexError;
  // 121 data bytes fill addresses 0 to 120, and 121 stays blank.
  EXPECT_EQ(img.data[120], 0x5A);
  EXPECT_EQ(img.data[121], 0xFF);
}

TEST(HexFilePage, CountsUsedPages) {
  THexFile img(100);
  // 100 bytes in 16-byte pages give 7 pages, the last one short (96 to 99); with every byte at
  // 0xFF none are used.
  EXPECT_EQ(img.PageHex(16), 0);
  EXPECT_EQ(img.pageCount, 7);
  img.data[0] = 0;
  img.data[99] = 0x12;
  // Byte 0 falls in page 0 and byte 99 in the short page 6, which counts like a full one.
  EXPECT_EQ(img.PageHex(16), 2);
  EXPECT_EQ(img.usedPages, 2);
  EXPECT_EQ(img.pageUsed, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(img.PageHex(256), 1);
  EXPECT_EQ(img.pageCount, 1);
  EXPECT_EQ(img.pageSize, 256);
  // A page size of 0 is refused with -1.
  EXPECT_EQ(img.PageHex(0), -1);
}

// ------------------------------------------------------------- StoreHex

TEST(HexFileStore, FirstUsedByteAtFiveStartsAtZero) {
  THexFile img(64);
  img.data[5] = 0x42;
  // The output opens with a segment record for base 0; the data record starts at 0 and ends at the
  // last used byte, padding 0 to 4 with 0xFF.
  EXPECT_EQ(img.HexText(), Lines({":020000020000FC",
                                  Ihex(0, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x42}), ":00000001FF"},
                                 "\r\n"));
}

TEST(HexFileStore, FortyBytesThreeUsed) {
  THexFile img(40);
  img.data[0] = 0x01;
  img.data[1] = 0x02;
  img.data[35] = 0x03;
  TempDir dir;
  ASSERT_EQ(img.StoreHex(dir.File("out.hex")), 0) << img.hexError;
  // The second line's checksum is 2 + 1 + 2 = 5, so 0xFB; block 2's record starts at its only used
  // byte, 0x23, and sums to 1 + 0x23 + 3 = 0x27, so 0xD9.
  EXPECT_EQ(ReadFile(dir.File("out.hex")),
            ":020000020000FC\r\n"
            ":020000000102FB\r\n"
            ":01002300"
            "03D9\r\n"
            ":00000001FF\r\n");
}

TEST(HexFileStore, RunsOfUsedBlocksAreFullRecords) {
  THexFile img(0x50);
  img.data[0x14] = 1;  // block 1: starts at 0x14 (block 0 unused)
  img.data[0x21] = 2;  // block 2 in the run: full 16 bytes for block 1, starts at 0
  img.data[0x4E] = 3;  // block 4 alone, last block, ends at its last byte
  const std::string t = img.HexText();
  std::vector<uint8_t> first(12, 0xFF);
  first[0] = 1;
  // The segment base is the first record's start rounded down to 16: 0x10.
  EXPECT_EQ(t, Lines({Ihex(2, 0, {0x00, 0x01}), Ihex(0, 0x04, first), Ihex(0, 0x10, {0xFF, 2}),
                      Ihex(0, 0x3E, {3}), kEof},
                     "\r\n"));
}

TEST(HexFileStore, RecordCutAtImageEnd) {
  THexFile img(0x13);
  img.data[0x0] = 1;
  img.data[0x11] = 2;  // block 1 is short (0x10..0x12); block 0 extends to 15
  std::vector<uint8_t> full(16, 0xFF);
  full[0] = 1;
  EXPECT_EQ(img.HexText(),
            Lines({Ihex(2, 0, {0, 0}), Ihex(0, 0, full), Ihex(0, 0x10, {0xFF, 2}), kEof}, "\r\n"));
  THexFile empty(0x20);
  // A blank image stores only the end record, with no segment record.
  EXPECT_EQ(empty.HexText(), ":00000001FF\r\n");
}

TEST(HexFileStore, NewSegmentWhenTheRecordLeavesTheSegment) {
  THexFile img(0x30000);
  img.data[0x1234] = 1;   // first segment base 0x1230 (segment 0123)
  img.data[0x11230] = 2;  // 0x11230 > 0x1230 + 0xFFFF: new base 0x11230
  img.data[0x2122F] = 3;  // 0x2122F = 0x11230 + 0xFFFF: same segment
  img.data[0x21230] = 4;  // next segment
  // The segment value is the base shifted right by 4: 0x1230 gives 0x0123 and 0x11230 gives
  // 0x1123; the offsets are 0x1234 - 0x1230 = 4 and 0x2122F - 0x11230 = 0xFFFF.
  EXPECT_EQ(img.HexText(),
            Lines({Ihex(2, 0, {0x01, 0x23}), Ihex(0, 0x0004, {1}), Ihex(2, 0, {0x11, 0x23}),
                   Ihex(0, 0x0000, {2}), Ihex(0, 0xFFFF, {3}), Ihex(2, 0, {0x21, 0x23}),
                   Ihex(0, 0x0000, {4}), kEof},
                  "\r\n"));
}

TEST(HexFileStore, AboveOneMegabyteUsesLinearRecords) {
  THexFile img(0x120000);
  img.data[0xFFFFF] = 1;
  img.data[0x100000] = 2;
  img.data[0x110005] = 3;
  // 0xFFFFF uses segment FFFF (base 0xFFFF0, offset 0xF); from 1 MiB the segment is reset to 0 and
  // linear records give the upper 16 bits: 0x0010 for 0x100000 and 0x0011 for 0x110005 at offset
  // 5.
  EXPECT_EQ(img.HexText(),
            Lines({Ihex(2, 0, {0xFF, 0xFF}), Ihex(0, 0x000F, {1}), Ihex(2, 0, {0x00, 0x00}),
                   Ihex(4, 0, {0x00, 0x10}), Ihex(0, 0x0000, {2}), Ihex(4, 0, {0x00, 0x11}),
                   Ihex(0, 0x0005, {3}), kEof},
                  "\r\n"));
}

TEST(HexFileStore, WritesBesideAndReplaces) {
  TempDir dir;
  const std::string path = dir.File("fw.hex");
  WriteAll(path, "old contents\n");
  ::chmod(path.c_str(), 0640);
  THexFile img(0x100);
  img.data[0x10] = 0x77;
  // The old file has different contents and mode 0640; after the store the contents must match
  // HexText and the mode must still be 0640.
  ASSERT_EQ(img.StoreHex(path), 0) << img.hexError;
  EXPECT_EQ(ReadFile(path), img.HexText());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file is left in the directory.
  EXPECT_EQ(EntryNames(dir.Path()), std::vector<std::string>{"fw.hex"});
  // Through a symbolic link the target is replaced and the link stays.
  ASSERT_EQ(::symlink("fw.hex", (dir.File("link.hex")).c_str()), 0);
  img.data[0x11] = 0x78;
  ASSERT_EQ(img.StoreHex(dir.File("link.hex")), 0) << img.hexError;
  struct stat lst;
  ASSERT_EQ(::lstat((dir.File("link.hex")).c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(ReadFile(path), img.HexText());
}

TEST(HexFileStore, FailuresLeaveTheOldFile) {
  TempDir dir;
  THexFile img(0x100);
  img.data[0] = 1;
  EXPECT_EQ(img.StoreHex(dir.File("no/such/dir/fw.hex")), 1);
  EXPECT_EQ(img.hexError, "StoreHex: Can't create file !");
  EXPECT_EQ(img.hexDetail, (dir.File("no/such/dir/fw.hex")) + ": No such file or directory");
  // A directory in the way: renaming over it fails, nothing is left behind.
  ASSERT_EQ(::mkdir((dir.File("taken")).c_str(), 0755), 0);
  // Storing over a directory fails at the final rename, and no temporary file may be left beside
  // it.
  EXPECT_EQ(img.StoreHex(dir.File("taken")), 1);
  ExpectError(img.hexError, "StoreHex: Can't create file !");
  EXPECT_EQ(EntryNames(dir.Path()), std::vector<std::string>{"taken"});
}

TEST(HexFileStore, StoreThenLoadGivesTheImage) {
  for (uint32_t size : {1u, 17u, 0x1000u, 0x23456u, 0x100000u}) {
    SCOPED_TRACE(size);
    THexFile img(size);
    std::mt19937 g(size);
    // Values g() % 255 never reach 0xFF, so every written byte counts as data; setting the last
    // byte forces a record that ends at the image end for every size, 1 and 17 included.
    for (int i = 0; i < 200; ++i) img.data[g() % size] = static_cast<uint8_t>(g() % 255);
    img.data[size - 1] = 0x5A;
    TempDir dir;
    ASSERT_EQ(img.StoreHex(dir.File("a.hex")), 0) << img.hexError;
    THexFile back(size);
    ASSERT_EQ(back.LoadHex(dir.File("a.hex")), 0) << back.hexError;
    EXPECT_TRUE(back.data == img.data);
  }
}

// An editor's UTF-8 byte-order mark before the first record: the record loads.
TEST(HexFileLoad, ByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string cases[] = {
      Lines({bom + Ihex(0, 0, {0x12, 0x34}), kEof}),
      Lines({bom + Srec('1', 0, {0x12, 0x34}), "S9030000FC"}),
  };
  TempDir dir;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    THexFile mem(0x10);
    ASSERT_EQ(mem.LoadHexText(text), 0) << mem.hexDetail;
    EXPECT_EQ(mem.data[0], 0x12);
    EXPECT_EQ(mem.data[1], 0x34);
    WriteAll(dir.File("bom.hex"), text);
    THexFile file(0x10);
    ASSERT_EQ(file.LoadHex(dir.File("bom.hex")), 0) << file.hexDetail;
    EXPECT_TRUE(file.data == mem.data);
  }
  // Only at the start of the file.
  THexFile img(0x10);
  EXPECT_EQ(img.LoadHexText(Lines({Ihex(0, 0, {1}), bom + kEof})), 1);
  EXPECT_EQ(img.hexError, "LoadHex: Error in file (line:2, char:1) !");
}

// A reserved image holds only what the file reaches and reads like a whole one.
TEST(HexFileLoad, ReservedImageReadsLikeAWholeOne) {
  const uint32_t size = 0x40000;
  const std::string text =
      Lines({Ihex(0, 0x0010, {1, 2, 3}), Ihex(2, 0, {0x10, 0x00}), Ihex(0, 0x0FFF, {4}), kEof});
  THexFile whole(size);
  ASSERT_EQ(whole.LoadHexText(text), 0) << whole.hexDetail;
  THexFile reserved;
  // The reserved image keeps its full logical size but must hold less than 0x12000 bytes of
  // storage, while Byte() gives the same value as the whole image at every address.
  ASSERT_EQ(reserved.ReserveHex(size), 0);
  ASSERT_EQ(reserved.LoadHexText(text), 0) << reserved.hexDetail;
  EXPECT_EQ(reserved.size, size);
  EXPECT_LT(reserved.data.size(), size_t{0x12000});
  for (uint32_t a = 0; a < size; ++a) ASSERT_EQ(reserved.Byte(a), whole.data[a]) << a;
  for (int p : {16, 256}) {
    ASSERT_EQ(reserved.PageHex(p), whole.PageHex(p));
    ASSERT_EQ(reserved.pageCount, whole.pageCount);
    for (int k = 0; k < whole.pageCount; ++k) ASSERT_EQ(reserved.PageUsed(k), whole.PageUsed(k));
  }
  EXPECT_EQ(reserved.HexText(), whole.HexText());
  // The end of the image still ends the data.
  EXPECT_EQ(reserved.LoadHexText(Lines({Ihex(4, 0, {0, 4}), Ihex(0, 0, {1}), kEof})), 1);
  EXPECT_EQ(reserved.hexError, "LoadHex: Address space overflow (line:2) !");
  EXPECT_EQ(reserved.hexDetail, "address 0x40000, image size 0x40000");
}

// ------------------------------------------------- fixtures from real tools

struct Piece {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

class HexFileTools : public ::testing::Test {
 protected:
  // Writes each piece as a binary file; returns srec_cat's input arguments.
  std::string Inputs(const std::vector<Piece>& pieces) {
    std::string args;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const std::string bin = dir_.File("p" + std::to_string(i) + ".bin");
      WriteAll(bin, std::string(pieces[i].bytes.begin(), pieces[i].bytes.end()));
      char off[32];
      std::snprintf(off, sizeof off, "0x%X", pieces[i].address);
      args += " '" + bin + "' -binary -offset " + off;
    }
    return args;
  }
  // The image is filled with 0xFF, the blank value the loader leaves, and every piece must fit
  // inside size.
  static std::vector<uint8_t> Expected(uint32_t size, const std::vector<Piece>& pieces) {
    std::vector<uint8_t> image(size, 0xFF);
    for (const auto& p : pieces)
      std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + p.address);
    return image;
  }
  void ExpectLoads(const std::string& file, uint32_t size, const std::vector<Piece>& pieces,
                   int format) {
    SCOPED_TRACE(file);
    THexFile img(size);
    ASSERT_EQ(img.LoadHex(file), 0) << img.hexError;
    EXPECT_EQ(img.format, format);
    EXPECT_TRUE(img.data == Expected(size, pieces));
    // The same text from memory, as from a package entry.
    THexFile mem(size);
    // The same text loaded from memory under the source name "entry" must give the same bytes as
    // the file load.
    ASSERT_EQ(mem.LoadHexText(ReadFile(file), "entry"), 0) << mem.hexError;
    EXPECT_TRUE(mem.data == img.data);
  }
  std::string Path(const std::string& name) const { return dir_.File(name); }

  TempDir dir_;
  // 0xFFF0 + 0x40 ends at 0x10030 and 0x1FFFB + 0x900 ends at 0x208FB, so both pieces cross a 64
  // KiB boundary; the last piece ends at 0x3A007, inside a 0x40000 image.
  const std::vector<Piece> pieces_ = {
      {0x0000, RandomBytes(0x30, 1)},   {0x0105, RandomBytes(0x2FB, 2)},
      {0x8000, RandomBytes(0x11, 3)},   {0xFFF0, RandomBytes(0x40, 4)},  // crosses 0x10000
      {0x1FFFB, RandomBytes(0x900, 5)},                                  // crosses 0x20000
      {0x3A000, RandomBytes(7, 6)},
  };
};

TEST_F(HexFileTools, SrecCatIntelLinear) {
  ASSERT_TRUE(RunTool("srec_cat" + Inputs(pieces_) + " -o '" + Path("a.hex") + "' -intel"));
  // The check shows that srec_cat wrote linear (type 04) records for the data above 64 KiB.
  ASSERT_NE(ReadFile(Path("a.hex")).find(":02000004"), std::string::npos);
  ExpectLoads(Path("a.hex"), 0x40000, pieces_, 1);
  // CR LF line ends and long-ish lines.
  ASSERT_TRUE(RunTool("srec_cat" + Inputs(pieces_) + " -o '" + Path("b.hex") +
                      "' -intel -line-length=76 -crlf"));
  ASSERT_NE(ReadFile(Path("b.hex")).find("\r\n"), std::string::npos);
  ExpectLoads(Path("b.hex"), 0x40000, pieces_, 1);
}

TEST_F(HexFileTools, SrecCatMotorolaAllAddressWidths) {
  // 16-bit addresses cannot hold the pieces above 0xFFFF: S19 gets the low ones.
  const std::vector<Piece> low(pieces_.begin(), pieces_.begin() + 3);
  ASSERT_TRUE(RunTool("srec_cat" + Inputs(low) + " -o '" + Path("a.s19") +
                      "' -motorola -address-length=2 -execution-start-address=0"));
  ASSERT_TRUE(RunTool("srec_cat" + Inputs(pieces_) + " -o '" + Path("a.s28") +
                      "' -motorola -address-length=3 -execution-start-address=0"));
  ASSERT_TRUE(RunTool("srec_cat" + Inputs(pieces_) + " -o '" + Path("a.s37") +
                      "' -motorola -address-length=4 -execution-start-address=0"));
  const std::string s19 = ReadFile(Path("a.s19"));
  ASSERT_NE(s19.find("\nS1"), std::string::npos);
  ASSERT_NE(s19.find("\nS5"), std::string::npos);  // srec_cat writes the record count
  ExpectLoads(Path("a.s19"), 0x40000, low, 2);
  ASSERT_NE(ReadFile(Path("a.s28")).find("\nS2"), std::string::npos);
  ExpectLoads(Path("a.s28"), 0x40000, pieces_, 2);
  ASSERT_NE(ReadFile(Path("a.s37")).find("\nS3"), std::string::npos);
  ExpectLoads(Path("a.s37"), 0x40000, pieces_, 2);
  // The S0 header srec_cat writes is kept.
  THexFile img(0x40000);
  ASSERT_EQ(img.LoadHex(Path("a.s37")), 0);
  EXPECT_FALSE(img.headerText.empty());
}

TEST_F(HexFileTools, ObjcopyIntelSegmentAndSrecords) {
  ASSERT_TRUE(RunTool("srec_cat" + Inputs(pieces_) + " -o '" + Path("src.srec") +
                      "' -motorola -address-length=4 -execution-start-address=0"));
  // objcopy writes segment addressing (type 02) below 1 MiB.
  ASSERT_TRUE(
      RunTool("objcopy -I srec -O ihex '" + Path("src.srec") + "' '" + Path("o.hex") + "'"));
  const std::string hex = ReadFile(Path("o.hex"));
  ASSERT_NE(hex.find(":02000002"), std::string::npos);
  ASSERT_EQ(hex.find(":02000004"), std::string::npos);
  ExpectLoads(Path("o.hex"), 0x40000, pieces_, 1);
  ASSERT_TRUE(RunTool("objcopy -I ihex -O srec '" + Path("o.hex") + "' '" + Path("o.srec") + "'"));
  ExpectLoads(Path("o.srec"), 0x40000, pieces_, 2);
  ASSERT_TRUE(RunTool("objcopy -I ihex -O srec --srec-forceS3 --srec-len=40 '" + Path("o.hex") +
                      "' '" + Path("o.s37") + "'"));
  ExpectLoads(Path("o.s37"), 0x40000, pieces_, 2);
  // From a raw binary, with a start address record (type 03, ignored).
  const std::vector<Piece> one = {{0x12340, RandomBytes(0x333, 9)}};
  WriteAll(Path("raw.bin"), std::string(one[0].bytes.begin(), one[0].bytes.end()));
  ASSERT_TRUE(RunTool("objcopy -I binary -O ihex --change-addresses 0x12340 '" + Path("raw.bin") +
                      "' '" + Path("raw.hex") + "'"));
  // objcopy adds a start address record, which the loader must skip; the piece ends at 0x12673,
  // inside 0x20000.
  ASSERT_NE(ReadFile(Path("raw.hex")).find(":04000003"), std::string::npos);
  ExpectLoads(Path("raw.hex"), 0x20000, one, 1);
}

TEST_F(HexFileTools, DataAboveOneMegabyteIsSkipped) {
  const std::vector<Piece> pieces = {{0x100, RandomBytes(0x20, 11)},
                                     {0x100000, RandomBytes(8, 12)}};
  ASSERT_TRUE(RunTool("srec_cat" + Inputs(pieces) + " -o '" + Path("big.hex") + "' -intel"));
  // Even in a 2 MiB image, the bytes at 0x100000 stay blank because of the loader's 1 MiB limit.
  THexFile img(0x200000);
  ASSERT_EQ(img.LoadHex(Path("big.hex")), 0) << img.hexError;
  std::vector<uint8_t> expected(0x200000, 0xFF);
  std::copy(pieces[0].bytes.begin(), pieces[0].bytes.end(), expected.begin() + 0x100);
  EXPECT_TRUE(img.data == expected);
}

// Data on both sides of 1 MiB: srec_cat and objcopy read back every byte; our
// loader takes the part below 1 MiB and counts what it skipped above.
TEST_F(HexFileTools, RoundTripAboveOneMegabyte) {
  const uint32_t size = 0x180000;
  THexFile img(size);
  std::mt19937 g(7);
  // Four 0x100-byte runs, two below 1 MiB and two above; the values stay below 0xFF, so every byte
  // is stored.
  for (uint32_t a : {0u, 0xFFF00u, 0x100000u, 0x17FF00u}) {
    for (uint32_t i = 0; i < 0x100; ++i) img.data[a + i] = static_cast<uint8_t>(g() % 255);
  }
  const std::string hex = Path("big.hex");
  ASSERT_EQ(img.StoreHex(hex), 0) << img.hexDetail;
  const std::string srecBin = Path("srec_cat.bin");
  const std::string objBin = Path("objcopy.bin");
  ASSERT_TRUE(
      RunTool("srec_cat '" + hex + "' -intel -fill 0xFF 0 0x180000 -o '" + srecBin + "' -binary"));
  ASSERT_TRUE(RunTool("objcopy -I ihex -O binary --gap-fill 0xFF '" + hex + "' '" + objBin + "'"));
  const std::string whole(img.data.begin(), img.data.end());
  EXPECT_TRUE(ReadFile(srecBin) == whole);
  EXPECT_TRUE(ReadFile(objBin) == whole);

  THexFile back(size);
  ASSERT_EQ(back.LoadHex(hex), 0) << back.hexDetail;
  // 0x200 is the two 0x100-byte runs above 1 MiB.
  EXPECT_EQ(back.skippedBytes, 0x200u);
  EXPECT_TRUE(std::equal(back.data.begin(), back.data.begin() + 0x100000, img.data.begin()));
  EXPECT_TRUE(std::all_of(back.data.begin() + 0x100000, back.data.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(HexFileTools, SrecCatReadsWhatStoreHexWrote) {
  for (uint32_t size : {0x40u, 0x40000u, 0x100000u, 0x180000u}) {
    SCOPED_TRACE(size);
    THexFile img(size);
    std::mt19937 g(size);
    // Runs with gaps, single bytes, 0xFF inside runs, data at both ends.
    for (int r = 0; r < 40; ++r) {
      const uint32_t start = g() % size;
      // Runs of up to 299 bytes are clipped at the image end; full g() values put 0xFF bytes
      // inside runs.
      const uint32_t len = std::min<uint32_t>(g() % 300, size - start);
      for (uint32_t i = 0; i < len; ++i) img.data[start + i] = static_cast<uint8_t>(g());
    }
    // Fixed values at the first and last bytes make sure that both ends of the image carry data.
    img.data[0] = 0x00;
    img.data[size - 1] = 0x01;
    const std::string hex = Path("store.hex");
    ASSERT_EQ(img.StoreHex(hex), 0) << img.hexError;
    char fill[64];
    std::snprintf(fill, sizeof fill, " -fill 0xFF 0 0x%X", size);
    ASSERT_TRUE(RunTool("srec_cat '" + hex + "' -intel" + fill + " -o '" + Path("store.bin") +
                        "' -binary"));
    const std::string bin = ReadFile(Path("store.bin"));
    // -fill pads the output to the exact image size, so the lengths are equal before the bytes are
    // compared.
    ASSERT_EQ(bin.size(), size);
    EXPECT_TRUE(std::equal(bin.begin(), bin.end(), img.data.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  }
}

}  // namespace
}  // namespace sparvane
