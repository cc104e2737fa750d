/*
 * Tests CRidid, which finds a package stored after a host file's own bytes, reads it into a tree
 * of RIDID_FILE records, edits that tree and writes it back. Hosts come from CRidid itself
 * (WriteSample), from the shared BuildPackage helper, or from raw bytes (Nested), and the bytes
 * are then checked by hand with Le16, Le32 and Le64. That pins down the disk format: a 32-byte
 * magic at a multiple of 256, a 79-byte root record, then tables of 79-byte records whose offsets
 * count from the root record. Open and OpenMemory return 0 when a package is read, 1 when the host
 * cannot be opened, 2 when no package is found and 3 when the package is damaged. Write replaces
 * the host by renaming a complete new file over it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/package_test_util.h"
#include "files/ridid.h"

namespace sparvane {
namespace {

using testing::Append;
using testing::BuildPackage;
using testing::Bytes;
using testing::Le16;
using testing::Le32;
using testing::Le64;
using testing::Node;
using testing::ReadBytes;
using testing::SetLe16;
using testing::SetLe32;
using testing::TempDir;
using testing::WriteAll;

// A fixed record time in 100-ns FILETIME ticks. GetFileInfo expects to get exactly this value,
// plus 5, from the matching Unix seconds with 500 ns.
constexpr uint64_t kTime = 133182576000000000ull;  // 2023-01-15 12:00:00 UTC as FILETIME

// Repeatable bytes that differ by seed. The i >> 8 term shifts each 256-byte block, so blocks do
// not repeat. For example, with seed 1, byte 0 is 13 and byte 256 is (1792 + 13 + 1) & 0xFF = 14.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
  return b;
}

// Random bytes from a seeded mt19937 that zlib cannot shrink, so AddFile stores them raw. The same
// seed gives the same bytes, so an extract can be compared against a fresh call.
Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// A firmware-like text that compresses well.
Bytes HexText(size_t lines) {
  // Lines differ only in their address and last two digits, so zlib packs the text far below its
  // size. Each line is 45 characters with CR LF, which fits the 64-byte buffer.
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    char line[64];
    snprintf(line, sizeof line, ":10%04zX00000102030405060708090A0B0C0D0E0F%02zX\r\n",
             i * 16 & 0xFFFF, i & 0xFF);
    s += line;
  }
  // Ends with the end-of-file record, as a loadable hex image does.
  s += ":00000001FF\r\n";
  return Bytes(s.begin(), s.end());
}

Bytes Zlib(const Bytes& raw) {
  // compressBound gives the worst-case size. compress then stores the real length in n, and the
  // buffer is cut to that length.
  uLongf n = compressBound(raw.size());
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, raw.data(), raw.size()), Z_OK);
  out.resize(n);
  return out;
}

Bytes Inflate(const uint8_t* p, size_t n, size_t size) {
  // One byte of room past the expected size, so a stream that inflates to more shows up as a
  // length mismatch rather than passing.
  Bytes out(size + 1);
  uLongf len = out.size();
  EXPECT_EQ(uncompress(out.data(), &len, p, n), Z_OK);
  out.resize(len);
  return out;
}

// Fixture with a temporary folder, a firmware text long enough to be packed, and a 60-byte file
// below the raw-storage limit.
class PackageTest : public ::testing::Test {
 protected:
  // A host, a compressible firmware file, a small file and a marker entry,
  // written by CRidid. Returns the host bytes before the package.
  Bytes WriteSample(const std::string& host) {
    // 1000 bytes is not a multiple of 256, so Write has to pad the host up to 1024 before the
    // magic.
    Bytes hostBytes = Pattern(1000, 1);
    WriteAll(host, hostBytes);
    WriteAll(dir.File("fw.hex"), firmware);
    WriteAll(dir.File("small.bin"), small);
    CRidid p;
    // Status 2: the host has no package yet, and offset is left at the host's end.
    EXPECT_EQ(p.Open(host, true), 2);
    EXPECT_EQ(p.offset, 1000);
    EXPECT_EQ(p.AddFile("\\", dir.File("fw.hex"), "230115b_Zentor_v12.hex", kTime, false,
                        uint32_t(firmware.size())),
              0);
    EXPECT_EQ(p.AddFile("\\", dir.File("small.bin"), "small.bin", kTime + 1, false,
                        uint32_t(small.size())),
              0);
    // AddEntry adds a record that carries no data, which is read back as an empty file.
    EXPECT_EQ(p.AddEntry("\\", "240301a_ZIR.exe"), 0);
    EXPECT_EQ(p.added, 3);
    EXPECT_TRUE(p.failureLines.empty());
    EXPECT_EQ(p.Write(), 0);
    // Write moves offset to the aligned start of the package it wrote.
    EXPECT_EQ(p.offset, 1024);
    return hostBytes;
  }

  TempDir dir;
  Bytes firmware = HexText(400);
  Bytes small = Pattern(60, 2);
};

// ------------------------------------------------------------ writing and reading

TEST_F(PackageTest, WrittenPackageReadsBack) {
  const std::string host = dir.File("host.exe");
  WriteSample(host);
  // Runs once with data loaded and once with data skipped. When skipped, hasData stays false until
  // Extract reads the bytes from the host path and keeps them.
  for (bool skip : {false, true}) {
    CRidid p;
    ASSERT_EQ(p.Open(host, skip), 0);
    EXPECT_EQ(p.offset, 1024);
    EXPECT_EQ(p.path, host);
    ASSERT_EQ(p.root.Count(), 3);
    EXPECT_EQ(p.root.table[0].Name(), "230115b_Zentor_v12.hex");
    EXPECT_EQ(p.root.table[0].time, kTime);
    EXPECT_EQ(p.root.table[1].time, kTime + 1);
    EXPECT_EQ(p.root.table[0].hasData, !skip);
    auto fw = p.Extract("\\", "230115b_Zentor_v12.hex");
    ASSERT_TRUE(fw);
    EXPECT_EQ(*fw, firmware);
    // Extract stores the fetched bytes on the record, so later calls do not go back to the host.
    EXPECT_TRUE(p.root.table[0].hasData);  // cached for the next call
    EXPECT_EQ(p.Extract("", "small.bin"), small);
    auto marker = p.Extract("\\", "240301a_ZIR.exe");
    ASSERT_TRUE(marker);
    EXPECT_TRUE(marker->empty());
    EXPECT_FALSE(p.Extract("\\", "missing.hex"));
    // Names are matched byte for byte, so changing one letter's case misses.
    EXPECT_FALSE(p.Extract("\\", "230115B_Zentor_v12.hex"));  // case matters
  }
}

// Decodes the host by hand: where the package lies, every record field and the
// stored bytes, without CRidid.
TEST_F(PackageTest, LayoutOnDiskDecodedByHand) {
  const std::string host = dir.File("host.exe");
  const Bytes before = WriteSample(host);
  const Bytes b = ReadBytes(host);

  // The smallest possible size: the aligned host, the 32-byte magic, the root record and at least
  // one table record.
  ASSERT_GT(b.size(), 1024u + 32 + 79);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), b.begin()));
  // The padding between the host's end and the package is zero bytes.
  for (size_t i = 1000; i < 1024; ++i) EXPECT_EQ(b[i], 0) << i;
  const Bytes magic = testing::Magic();
  EXPECT_TRUE(std::equal(magic.begin(), magic.end(), b.begin() + 1024));
  EXPECT_EQ(std::string(b.begin() + 1024, b.begin() + 1040), "##RIDID_HEADER##");

  const size_t base = 1024 + 32;  // offsets count from the root record
  // Root: empty name, a directory of 3 entries, its table right after it.
  for (size_t i = 0; i < 53; ++i) EXPECT_EQ(b[base + i], 0);
  // The root's table begins at 79, right after the root record itself.
  EXPECT_EQ(Le32(b, base + 53), 79u);
  // For a directory, size is the table capacity in bytes: 20 records of 79 bytes is 1580.
  EXPECT_EQ(Le32(b, base + 57), 1580u);  // table capacity: 20 records
  EXPECT_EQ(Le32(b, base + 61), 0u);
  // The 0x8000 bit marks a directory, and the low bits hold its entry count: 0x8003 means a
  // directory with 3 entries.
  EXPECT_EQ(Le16(b, base + 73), 0x8003);
  const uint64_t rootTime = Le64(b, base + 65);
  // The root's time is set by Write, so it is later than the fixed kTime.
  EXPECT_GT(rootTime, kTime);  // written now

  struct Rec {
    std::string name;
    uint32_t offset, size, packed;
    uint64_t time;
    uint16_t flags;
  };
  std::vector<Rec> recs;
  for (size_t i = 0; i < 3; ++i) {
    // Record i of the root table sits 79 bytes per record after the table start at base plus 79.
    size_t at = base + 79 + i * 79;
    Rec r;
    // The name ends at its first zero byte, and the rest of the 53-byte field must also be zero.
    r.name = std::string(reinterpret_cast<const char*>(&b[at]));
    for (size_t k = r.name.size(); k < 53; ++k) EXPECT_EQ(b[at + k], 0);
    r.offset = Le32(b, at + 53);
    r.size = Le32(b, at + 57);
    r.packed = Le32(b, at + 61);
    r.time = Le64(b, at + 65);
    r.flags = Le16(b, at + 73);
    recs.push_back(r);
  }
  EXPECT_EQ(recs[0].name, "230115b_Zentor_v12.hex");
  EXPECT_EQ(recs[1].name, "small.bin");
  EXPECT_EQ(recs[2].name, "240301a_ZIR.exe");
  for (const Rec& r : recs) EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(recs[0].time, kTime);
  EXPECT_EQ(recs[1].time, kTime + 1);
  EXPECT_GT(recs[2].time, kTime);

  // Body: the table, then each file's stored bytes in table order.
  EXPECT_EQ(recs[0].offset, 79u + 3 * 79);
  // The firmware's bytes begin right after the 3 records in use, not after the 20-record capacity:
  // 79 + 3 * 79 = 316.
  EXPECT_EQ(recs[0].size, firmware.size());
  ASSERT_GT(recs[0].packed, 0u);
  EXPECT_LT(recs[0].packed, recs[0].size);
  // 0x78 0x9C is the zlib header that compress writes at its default level.
  EXPECT_EQ(b[base + recs[0].offset], 0x78);  // zlib at the default level
  EXPECT_EQ(b[base + recs[0].offset + 1], 0x9C);
  EXPECT_EQ(Inflate(&b[base + recs[0].offset], recs[0].packed, recs[0].size), firmware);

  EXPECT_EQ(recs[1].offset, recs[0].offset + recs[0].packed);
  EXPECT_EQ(recs[1].size, small.size());
  EXPECT_EQ(recs[1].packed, 0u);  // 100 bytes or less: raw
  EXPECT_TRUE(std::equal(small.begin(), small.end(), b.begin() + base + recs[1].offset));

  // The marker record points to the end of the previous data and takes no bytes.
  EXPECT_EQ(recs[2].offset, recs[1].offset + recs[1].size);
  EXPECT_EQ(recs[2].size, 0u);
  EXPECT_EQ(recs[2].packed, 0u);
  EXPECT_EQ(b.size(), base + recs[2].offset);  // nothing after the package
}

// CRidid reads a package laid out by the tests' own writer, subdirectories included.
TEST_F(PackageTest, ReadsHandMadePackageWithDirectories) {
  Bytes raw = HexText(50);
  // packed is a zlib stream. The record gets the unpacked length as size and the stream length as
  // packed size, and that is how Extract knows to inflate it.
  Node packed = Node::File("deep.hex", Zlib(raw), 7);
  packed.size = uint32_t(raw.size());
  packed.packed = uint32_t(packed.stored.size());
  Bytes pkg = BuildPackage({
      Node::File("top.txt", {'t', 'o', 'p'}, 1),
      Node::Dir("RIDID", {Node::File("a.bin", {1, 2, 3, 4}, 2),
                          Node::Dir("sub", {packed, Node::File("empty", {})})}),
      Node::File("last", {9}, 3),
  });
  const std::string host = dir.File("host");
  // A 300-byte host, so the package is expected at the next multiple of 256, which is 512.
  WriteAll(host, Append(Pattern(300, 5), pkg));

  CRidid p;
  ASSERT_EQ(p.Open(host, false), 0);
  EXPECT_EQ(p.offset, 512);
  EXPECT_EQ(p.Extract("\\", "top.txt"), (Bytes{'t', 'o', 'p'}));
  EXPECT_EQ(p.Extract("\\RIDID", "a.bin"), (Bytes{1, 2, 3, 4}));
  // A directory path works with or without a leading backslash, and part of the path may be given
  // in the name instead.
  EXPECT_EQ(p.Extract("RIDID\\sub", "deep.hex"), raw);
  EXPECT_EQ(p.Extract("\\", "RIDID\\sub\\deep.hex"), raw);
  EXPECT_EQ(p.Extract("\\RIDID\\sub", "empty"), Bytes{});
  EXPECT_EQ(p.Extract("", "last"), Bytes{9});

  // Lookups.
  RIDID_FILE* ridid = p.FindDir(nullptr, "\\RIDID");
  ASSERT_NE(ridid, nullptr);
  EXPECT_EQ(ridid->Name(), "RIDID");
  // An empty path and a lone backslash both resolve to the root.
  EXPECT_EQ(p.FindDir(nullptr, ""), &p.root);
  EXPECT_EQ(p.FindDir(nullptr, "\\"), &p.root);
  EXPECT_EQ(p.FindDir(nullptr, "ridid"), nullptr);  // case matters
  // A name that does not exist anywhere in the path yields no directory.
  EXPECT_EQ(p.FindDir(nullptr, "RIDID\\nothing"), nullptr);
  // A file ends the walk at the directory it lies in.
  EXPECT_EQ(p.FindDir(nullptr, "RIDID\\a.bin\\more"), ridid);
  EXPECT_EQ(p.FindDir(ridid, "sub")->Name(), "sub");
  EXPECT_EQ(p.FindEntry(nullptr, "RIDID\\sub")->Name(), "sub");
  EXPECT_EQ(p.FindEntry(ridid, "a.bin")->Name(), "a.bin");
  // FindChild looks only in the given directory's own table and does not walk down.
  EXPECT_EQ(CRidid::FindChild(ridid, "sub")->Name(), "sub");
  EXPECT_EQ(CRidid::FindChild(ridid, "deep.hex"), nullptr);  // one table only
  EXPECT_EQ(p.FindFile("\\", "RIDID"), nullptr);             // a directory is no file
  // FindFile accepts a name that holds its own subpath, relative to the given directory.
  EXPECT_EQ(p.FindFile("RIDID", "sub\\empty")->Name(), "empty");
}

TEST_F(PackageTest, OpenFromMemoryMatchesOpenFromFile) {
  const std::string host = dir.File("host.exe");
  WriteSample(host);
  const Bytes b = ReadBytes(host);
  CRidid p;
  // The same bytes read from memory give the same offset and contents, but no path.
  ASSERT_EQ(p.OpenMemory(b.data(), b.size(), false), 0);
  EXPECT_EQ(p.offset, 1024);
  EXPECT_TRUE(p.path.empty());
  EXPECT_EQ(p.Extract("\\", "230115b_Zentor_v12.hex"), firmware);
  // Skipped data cannot be fetched without a host file.
  CRidid q;
  ASSERT_EQ(q.OpenMemory(b.data(), b.size(), true), 0);
  // With skipped data and no path, there is no host to fetch the bytes from, so Extract gives
  // nothing.
  EXPECT_FALSE(q.Extract("\\", "small.bin"));
  // A null buffer of length 0 is treated as a host without a package.
  EXPECT_EQ(q.OpenMemory(nullptr, 0, false), 2);
}

// ------------------------------------------------------------ finding the package

TEST_F(PackageTest, HostWithoutPackage) {
  const std::string host = dir.File("plain");
  WriteAll(host, Pattern(777, 3));
  CRidid p;
  // An entry added before Open shows that a failed search keeps the tree as it was.
  p.AddEntry("\\", "kept");
  EXPECT_EQ(p.Open(host, false), 2);
  // With no package, offset is the host's length, which is where Write will append.
  EXPECT_EQ(p.offset, 777);
  EXPECT_EQ(p.root.Count(), 1);  // the tree stays as it was

  // A host that is exactly 512 bytes still has no package. The offset stays 512, as no padding is
  // needed there.
  WriteAll(host, Pattern(512, 3));
  EXPECT_EQ(p.Open(host, false), 2);
  EXPECT_EQ(p.offset, 512);
  WriteAll(host, {});
  EXPECT_EQ(p.Open(host, false), 2);
  EXPECT_EQ(p.offset, 0);
  // A missing host gives 1 and resets offset to 0, but path keeps the previous host.
  EXPECT_EQ(p.Open(dir.File("none"), false), 1);
  EXPECT_EQ(p.offset, 0);
  EXPECT_EQ(p.path, host);
  // A directory passed as the host also gives 1.
  EXPECT_EQ(p.Open(dir.Path(), false), 1);  // a folder is no host
}

TEST_F(PackageTest, MagicOnlyAtMultiplesOf256) {
  Bytes pkg = BuildPackage({Node::File("a", {1})});
  // The package bytes are placed right after an unaligned host with no padding, so the magic lands
  // off the 256 grid and is not found.
  for (size_t at : {100u, 255u, 257u, 300u}) {
    Bytes host = Pattern(at, 4);
    host.insert(host.end(), pkg.begin(), pkg.end());
    CRidid p;
    EXPECT_EQ(p.OpenMemory(host.data(), host.size(), false), 2) << at;
    EXPECT_EQ(p.offset, int64_t(host.size()));
  }
  // Beyond the first search piece of 256 KiB.
  Bytes big = Append(Pattern(0x40000 + 1000, 4), pkg);
  CRidid p;
  EXPECT_EQ(p.OpenMemory(big.data(), big.size(), false), 0);
  EXPECT_EQ(p.offset, 0x40000 + 1024);
  // The first of two packages.
  Bytes two = Append(Append(Pattern(10, 4), pkg), BuildPackage({}));
  EXPECT_EQ(p.OpenMemory(two.data(), two.size(), false), 0);
  EXPECT_EQ(p.offset, 256);
  EXPECT_EQ(p.root.Count(), 1);
  // A magic cut short by the end of the host.
  Bytes cut = Append(Pattern(10, 4), Bytes(pkg.begin(), pkg.begin() + 31));
  EXPECT_EQ(p.OpenMemory(cut.data(), cut.size(), false), 2);
  EXPECT_EQ(p.offset, int64_t(cut.size()));
}

TEST_F(PackageTest, WritePadsHostToMultipleOf256) {
  const std::string host = dir.File("host");
  const Bytes original = Pattern(300, 6);
  WriteAll(host, original);
  CRidid p;
  ASSERT_EQ(p.Open(host, false), 2);
  ASSERT_EQ(p.AddEntry("\\", "x.exe"), 0);
  ASSERT_EQ(p.Write(), 0);
  Bytes b = ReadBytes(host);
  // 300 pads to 512, then the magic, the root record and one record. The entry has no data, so
  // nothing follows.
  ASSERT_EQ(b.size(), 512u + 32 + 79 + 79);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), b.begin()));
  for (size_t i = 300; i < 512; ++i) EXPECT_EQ(b[i], 0);
  const Bytes magic = testing::Magic();
  EXPECT_TRUE(std::equal(magic.begin(), magic.end(), b.begin() + 512));
}

// ------------------------------------------------------------ adding

TEST_F(PackageTest, AddFileStorage) {
  // The last AddFile argument reads as a size hint. 0 stores the whole file raw; otherwise exactly
  // that many bytes are read, and files over 100 bytes are zlib-packed when that makes them
  // smaller.
  WriteAll(dir.File("100"), Pattern(100, 1));
  WriteAll(dir.File("101"), Bytes(101, 0x55));
  WriteAll(dir.File("noise"), Noise(4000, 9));
  WriteAll(dir.File("big0"), Bytes(300000, 0));
  CRidid p;
  ASSERT_EQ(p.AddFile("\\", dir.File("100"), "100", kTime, false, 100), 0);
  ASSERT_EQ(p.AddFile("\\", dir.File("101"), "101", kTime, false, 101), 0);
  ASSERT_EQ(p.AddFile("\\", dir.File("noise"), "noise", kTime, false, 4000), 0);
  ASSERT_EQ(p.AddFile("\\", dir.File("big0"), "big0", kTime, false, 0), 0);
  // A hint of 50 on a 101-byte file stores only its first 50 bytes.
  ASSERT_EQ(p.AddFile("\\", dir.File("101"), "part", kTime, false, 50), 0);  // the hint is the size
  const RIDID_FILE* f = p.FindFile("\\", "100");
  // 100 bytes is at the limit, so it is stored raw even though it could be packed.
  EXPECT_EQ(f->packedSize, 0u);
  f = p.FindFile("\\", "101");
  // 101 equal bytes are above the limit and shrink, so they are packed.
  EXPECT_GT(f->packedSize, 0u);
  EXPECT_EQ(f->data[0], 0x78);
  EXPECT_EQ(f->data[1], 0x9C);
  EXPECT_EQ(p.FindFile("\\", "noise")->packedSize, 0u);  // does not shrink: raw
  f = p.FindFile("\\", "big0");
  EXPECT_EQ(f->packedSize, 0u);  // a hint of 0 always stores raw
  EXPECT_EQ(f->size, 300000u);
  EXPECT_EQ(p.FindFile("\\", "part")->size, 50u);
  EXPECT_EQ(p.Extract("\\", "101"), Bytes(101, 0x55));
  EXPECT_EQ(p.Extract("\\", "noise"), Noise(4000, 9));
  EXPECT_EQ(p.Extract("\\", "part"), Bytes(50, 0x55));
  EXPECT_EQ(p.added, 5);
  EXPECT_EQ(p.root.Count(), 5);
}

TEST_F(PackageTest, AddFileFailures) {
  WriteAll(dir.File("f"), Pattern(200, 1));
  // 0x500000 bytes is the largest size accepted. One byte more is refused with the ">5M" line.
  WriteAll(dir.File("big"), Bytes(0x500001, 1));
  WriteAll(dir.File("limit"), Bytes(0x500000, 1));
  // A package that already has a directory "sub", so a file of that name clashes.
  Bytes pkg = BuildPackage({Node::Dir("sub", {})});
  CRidid p;
  ASSERT_EQ(p.OpenMemory(pkg.data(), pkg.size(), false), 0);
  const int count = p.root.Count();

  EXPECT_EQ(p.AddFile("\\", dir.File("f"), "sub", kTime, false, 200), 1);
  // The flag argument set to true is refused, with the same ">5M" line as an oversized file.
  EXPECT_EQ(p.AddFile("\\", dir.File("f"), "refused", kTime, true, 200), 1);
  EXPECT_EQ(p.AddFile("\\", dir.File("f"), "hint", kTime, false, 0x500001), 1);
  EXPECT_EQ(p.AddFile("\\", dir.File("big"), "big", kTime, false, 0), 1);
  EXPECT_EQ(p.AddFile("\\", dir.File("missing"), "missing", kTime, false, 10), 1);
  // The file is shorter than the hint.
  EXPECT_EQ(p.AddFile("\\", dir.File("f"), "short", kTime, false, 300), 1);
  EXPECT_EQ(p.AddFile("\\", dir.Path(), "folder", kTime, false, 0), 1);
  EXPECT_EQ(p.AddFile("\\nodir", dir.File("f"), "x", kTime, false, 200),
            1);  // no line for this one
  // AddEntry also refuses a name already held by a directory, and logs the same line.
  EXPECT_EQ(p.AddEntry("\\", "sub"), 1);
  EXPECT_EQ(p.AddEntry("\\nodir", "x"), 1);
  EXPECT_EQ(p.failureLines, (std::vector<std::string>{
                                "ERROR - file name used already for directory:sub\n",
                                "ERROR - file >5M:refused\n",
                                "ERROR - file >5M:hint\n",
                                "ERROR - file >5M:big\n",
                                "ERROR - can't open file:missing\n",
                                "ERROR - can't open file:short\n",
                                "ERROR - can't open file:folder\n",
                                "ERROR - file name used already for directory:sub\n",
                            }));
  // None of the failures change the tree or the added count.
  EXPECT_EQ(p.root.Count(), count);
  EXPECT_EQ(p.added, 0);
  // A file of exactly 0x500000 bytes with a matching hint is accepted.
  EXPECT_EQ(p.AddFile("\\", dir.File("limit"), "limit", kTime, false, 0x500000), 0);
}

TEST_F(PackageTest, AddFileReplacesFileOfSameName) {
  WriteAll(dir.File("one"), Pattern(500, 1));
  WriteAll(dir.File("two"), Pattern(20, 2));
  CRidid p;
  ASSERT_EQ(p.AddFile("\\", dir.File("one"), "fw.hex", kTime, false, 500), 0);
  ASSERT_EQ(p.AddEntry("\\", "m.exe"), 0);
  // A second file with the same name replaces the first in its table position, with the new time
  // and data.
  ASSERT_EQ(p.AddFile("\\", dir.File("two"), "fw.hex", kTime + 5, false, 20), 0);
  EXPECT_EQ(p.root.Count(), 2);
  EXPECT_EQ(p.root.table[0].Name(), "fw.hex");  // in place
  EXPECT_EQ(p.root.table[0].time, kTime + 5);
  EXPECT_EQ(p.Extract("\\", "fw.hex"), Pattern(20, 2));
  // An existing file is left alone by AddEntry.
  ASSERT_EQ(p.AddEntry("\\", "fw.hex"), 0);
  EXPECT_EQ(p.Extract("\\", "fw.hex"), Pattern(20, 2));
  EXPECT_EQ(p.added, 3);
}

TEST_F(PackageTest, NamesAreCutTo52Characters) {
  WriteAll(dir.File("f"), {1, 2});
  const std::string longName(60, 'n');
  CRidid p;
  // A 60-character name is stored cut to 52 characters, which leaves room for the zero in the
  // 53-byte field.
  ASSERT_EQ(p.AddFile("\\", dir.File("f"), longName, kTime, false, 2), 0);
  EXPECT_EQ(p.root.table[0].Name(), std::string(52, 'n'));
  // Lookups cut the name the same way, so the full name still finds the record.
  EXPECT_EQ(p.Extract("\\", longName), (Bytes{1, 2}));
  EXPECT_EQ(p.Extract("\\", std::string(52, 'n')), (Bytes{1, 2}));
  // 55 n's cut to 52 match the existing record, so nothing new is added.
  ASSERT_EQ(p.AddEntry("\\", std::string(55, 'n')), 0);  // the same name once cut
  EXPECT_EQ(p.root.Count(), 1);
}

TEST_F(PackageTest, TableGrowsBy20Records) {
  CRidid p;
  // A new tree's root starts with room for 20 records, 20 * 79 = 1580 bytes.
  EXPECT_EQ(p.root.size, 1580u);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(p.AddEntry("\\", std::to_string(i)), 0);
  EXPECT_EQ(p.root.size, 1580u);
  ASSERT_EQ(p.AddEntry("\\", "20"), 0);
  // The 21st entry grows the table by another 20 records, to 3160 bytes.
  EXPECT_EQ(p.root.size, 3160u);
  EXPECT_EQ(p.root.Count(), 21);
}

TEST_F(PackageTest, DirectoryHoldsAtMost4095Entries) {
  CRidid p;
  // 4095 is the largest count that fits the flags' count bits (0xFFF).
  for (int i = 0; i < 4095; ++i) ASSERT_EQ(p.AddEntry("\\", std::to_string(i)), 0);
  EXPECT_EQ(p.root.Count(), 4095);
  EXPECT_EQ(p.AddEntry("\\", "one more"), 1);
  WriteAll(dir.File("f"), {1});
  EXPECT_EQ(p.AddFile("\\", dir.File("f"), "and another", kTime, false, 1), 1);
  // Replacing an existing name needs no new slot, so it still works in a full directory.
  EXPECT_EQ(p.AddFile("\\", dir.File("f"), "0", kTime, false, 1), 0);  // replacing is fine
  EXPECT_EQ(p.root.Count(), 4095);
  EXPECT_EQ(p.failureLines, (std::vector<std::string>{"ERROR - directory full:one more\n",
                                                      "ERROR - directory full:and another\n"}));
  const std::string host = dir.File("host");
  WriteAll(host, {});
  // path is set by hand, as Write only needs a host path. The host is empty, so the package starts
  // at 0.
  p.path = host;
  ASSERT_EQ(p.Write(), 0);
  CRidid q;
  ASSERT_EQ(q.Open(host, false), 0);
  EXPECT_EQ(q.root.Count(), 4095);
  EXPECT_EQ(q.Extract("\\", "0"), Bytes{1});
}

// ------------------------------------------------------------ replacing a package

TEST_F(PackageTest, ShorterPackageLeavesNoTrailingBytes) {
  const std::string host = dir.File("host.exe");
  const Bytes before = WriteSample(host);
  const size_t oldLength = ReadBytes(host).size();
  WriteAll(dir.File("tiny"), {7, 7, 7});
  CRidid p;
  // Data is skipped on Open, so Write has to copy the untouched small.bin from the old host.
  ASSERT_EQ(p.Open(host, true), 0);
  ASSERT_EQ(p.AddFile("\\", dir.File("tiny"), "230115b_Zentor_v12.hex", kTime, false, 3), 0);
  ASSERT_EQ(p.Write(), 0);
  const Bytes b = ReadBytes(host);
  EXPECT_LT(b.size(), oldLength);
  // Aligned host, magic, root, three records, the 3 new bytes and the 60 raw bytes. The marker
  // adds no bytes.
  EXPECT_EQ(b.size(), 1024u + 32 + 79 + 3 * 79 + 3 + small.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), b.begin()));
  CRidid q;
  ASSERT_EQ(q.Open(host, false), 0);
  EXPECT_EQ(q.Extract("\\", "230115b_Zentor_v12.hex"), (Bytes{7, 7, 7}));
  EXPECT_EQ(q.Extract("\\", "small.bin"), small);  // skipped data carried over
}

TEST_F(PackageTest, LongerPackageReplacesOldOne) {
  const std::string host = dir.File("host.exe");
  WriteSample(host);
  WriteAll(dir.File("more"), HexText(100));
  CRidid p;
  // Adding a fourth file makes the package longer than the old one it replaces.
  ASSERT_EQ(p.Open(host, true), 0);
  ASSERT_EQ(
      p.AddFile("\\", dir.File("more"), "more.hex", kTime, false, uint32_t(HexText(100).size())),
      0);
  ASSERT_EQ(p.Write(), 0);
  CRidid q;
  ASSERT_EQ(q.Open(host, false), 0);
  EXPECT_EQ(q.offset, 1024);
  EXPECT_EQ(q.root.Count(), 4);
  EXPECT_EQ(q.Extract("\\", "230115b_Zentor_v12.hex"), firmware);
  EXPECT_EQ(q.Extract("\\", "more.hex"), HexText(100));
}

TEST_F(PackageTest, EmptyTreeRemovesPackage) {
  const std::string host = dir.File("host.exe");
  const Bytes before = WriteSample(host);
  CRidid p;
  ASSERT_EQ(p.Open(host, true), 0);
  // Clear empties the tree, and Write then cuts the package off the host.
  p.Clear();
  ASSERT_EQ(p.Write(), 0);
  Bytes b = ReadBytes(host);
  // The padding stays: the host keeps its aligned length of 1024, not the original 1000.
  ASSERT_EQ(b.size(), 1024u);  // exactly offset bytes
  EXPECT_TRUE(std::equal(before.begin(), before.end(), b.begin()));
  EXPECT_EQ(p.Open(host, false), 2);
  // Nothing to remove: the host stays as it is.
  ASSERT_EQ(p.Write(), 0);
  EXPECT_EQ(ReadBytes(host), b);
}

// The host is replaced by renaming a complete new file over it: a reader that
// holds the old file sees it whole, and its permission bits carry over.
TEST_F(PackageTest, CutBackRenamesCompleteNewHostOverOld) {
  const std::string host = dir.File("host.exe");
  WriteSample(host);
  // An unusual mode, to check that the new file takes over the old one's permission bits.
  ASSERT_EQ(chmod(host.c_str(), 0751), 0);
  const Bytes old = ReadBytes(host);
  struct stat st0;
  ASSERT_EQ(stat(host.c_str(), &st0), 0);
  // A descriptor opened before Write keeps reading the old file's bytes, because the new host is a
  // different file.
  int held = open(host.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  WriteAll(dir.File("tiny"), {1});
  CRidid p;
  ASSERT_EQ(p.Open(host, true), 0);
  ASSERT_EQ(p.AddFile("\\", dir.File("tiny"), "230115b_Zentor_v12.hex", kTime, false, 1), 0);
  ASSERT_EQ(p.Write(), 0);

  Bytes seen(old.size() + 10);
  ASSERT_EQ(pread(held, seen.data(), seen.size(), 0), ssize_t(old.size()));
  seen.resize(old.size());
  EXPECT_EQ(seen, old);  // the old file was never touched
  close(held);

  struct stat st1;
  ASSERT_EQ(stat(host.c_str(), &st1), 0);
  // A new inode shows the host was replaced by a rename, not rewritten in place.
  EXPECT_NE(st1.st_ino, st0.st_ino);
  EXPECT_EQ(st1.st_mode & 07777, 0751u);
  EXPECT_LT(st1.st_size, st0.st_size);
  // No temporary file is left beside it.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  // Only the four files created by this test remain.
  EXPECT_EQ(files, 4);  // host.exe, fw.hex, small.bin, tiny
}

// Runs Write with the file size limit at `limit` bytes, so that it fails half-way.
int WriteUnderSizeLimit(CRidid& p, rlim_t limit) {
  // The current limit is kept so it can be restored after Write. The function returns -1 when the
  // limit cannot be read or set.
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return -1;
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  // SIGXFSZ is ignored so that passing the limit makes the write call fail instead of ending the
  // test process.
  sigaction(SIGXFSZ, &ignore, &before);
  struct rlimit low = saved;
  low.rlim_cur = limit;
  int result = -1;
  if (setrlimit(RLIMIT_FSIZE, &low) == 0) {
    result = p.Write();
    // The limit is restored right after Write, before any other file is written.
    setrlimit(RLIMIT_FSIZE, &saved);
  }
  sigaction(SIGXFSZ, &before, nullptr);
  return result;
}

// A write that cannot complete leaves the old host exactly as it was and no
// temporary file behind.
TEST_F(PackageTest, InterruptedWriteKeepsOldHostWhole) {
  const std::string host = dir.File("host.exe");
  WriteAll(dir.File("big.bin"), Noise(60000, 3));
  WriteAll(dir.File("tiny"), {1});
  const Bytes plain = Pattern(50000, 8);
  WriteAll(host, plain);
  {
    CRidid p;
    ASSERT_EQ(p.Open(host, false), 2);
    ASSERT_EQ(p.AddFile("\\", dir.File("big.bin"), "big.bin", kTime, false, 60000), 0);
    ASSERT_EQ(p.Write(), 0);
  }
  const Bytes withPackage = ReadBytes(host);

  // The limit: half of the old host for a copy beside it, a few KB past its
  // end for an append.
  struct Case {
    const char* what;
    const Bytes& host;
    int openResult;
    std::function<void(CRidid&)> change;
    rlim_t limit;
  };
  const Case cases[] = {
      {"replacing the package", withPackage, 0,
       [&](CRidid& p) {
         ASSERT_EQ(p.AddFile("\\", dir.File("tiny"), "big.bin", kTime, false, 1), 0);
       },
       20000},
      {"removing the package", withPackage, 0, [](CRidid& p) { p.Clear(); }, 20000},
      {"appending a package", plain, 2,
       [&](CRidid& p) {
         ASSERT_EQ(p.AddFile("\\", dir.File("big.bin"), "big.bin", kTime, false, 60000), 0);
       },
       52000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own host bytes, restored in full.
    WriteAll(host, c.host);
    CRidid p;
    // 0 for the host that has a package, 2 for the plain host.
    ASSERT_EQ(p.Open(host, true), c.openResult);
    c.change(p);
    EXPECT_NE(WriteUnderSizeLimit(p, c.limit), 0);
    // A failed Write leaves the host byte for byte as it was.
    EXPECT_EQ(ReadBytes(host), c.host);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    // No temporary file is left: only the host and the two input files.
    EXPECT_EQ(files, 3);  // host.exe, big.bin, tiny
  }
}

TEST_F(PackageTest, WriteNeedsExistingHost) {
  CRidid p;
  p.AddEntry("\\", "x");
  p.path = dir.File("absent");
  // Write does not create a missing host: it returns 1 and no file appears.
  EXPECT_EQ(p.Write(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("absent")));
  p.path.clear();
  // An empty path fails in the same way.
  EXPECT_EQ(p.Write(), 1);
}

// Open with skipped data, then Write to a host whose package went away: the
// bytes cannot be fetched, and nothing is written.
TEST_F(PackageTest, WriteFailsWhenSkippedDataIsGone) {
  const std::string host = dir.File("host.exe");
  WriteSample(host);
  CRidid p;
  ASSERT_EQ(p.Open(host, true), 0);
  // Overwriting the host with its first 1000 bytes removes the package that skipped data would be
  // read from.
  WriteAll(host, Pattern(1000, 1));
  EXPECT_EQ(p.Write(), 1);
  // The failed Write leaves the new host bytes as they were.
  EXPECT_EQ(ReadBytes(host), Pattern(1000, 1));
  EXPECT_FALSE(p.Extract("\\", "small.bin"));
}

// ------------------------------------------------------------ damaged packages

// Inflating to another length than the record says gives none.
TEST_F(PackageTest, ExtractRejectsWrongUnpackedLength) {
  const Bytes raw = Pattern(200, 3);
  const Bytes z = Zlib(raw);
  std::vector<Node> nodes;
  // The same stream under four sizes. Only the exact inflated length, 200, is accepted.
  for (uint32_t size : {199u, 201u, 0u, 200u}) {
    std::string name = "f";
    name += std::to_string(size);
    Node f = Node::File(name, z);
    f.size = size;
    f.packed = uint32_t(z.size());
    nodes.push_back(f);
  }
  // 30 bytes that are not a zlib stream, marked as packed, cannot be inflated.
  Node garbage = Node::File("garbage", Bytes(30, 0x42));
  garbage.size = 100;
  garbage.packed = 30;
  nodes.push_back(garbage);
  Bytes pkg = BuildPackage(nodes);
  CRidid p;
  ASSERT_EQ(p.OpenMemory(pkg.data(), pkg.size(), false), 0);
  EXPECT_FALSE(p.Extract("\\", "f199"));
  EXPECT_FALSE(p.Extract("\\", "f201"));
  EXPECT_FALSE(p.Extract("\\", "f0"));
  EXPECT_EQ(p.Extract("\\", "f200"), raw);
  EXPECT_FALSE(p.Extract("\\", "garbage"));
}

// A valid package with a subdirectory and packed and raw files, at 256 in a host.
Bytes SamplePackage() {
  Bytes raw = HexText(20);
  Node packed = Node::File("fw.hex", Zlib(raw));
  packed.size = uint32_t(raw.size());
  packed.packed = uint32_t(packed.stored.size());
  return BuildPackage(
      {packed, Node::Dir("dir", {Node::File("in", {1, 2, 3})}), Node::File("raw", Pattern(40, 1))});
}

// The 200-byte host used with SamplePackage pads to 256, and the root record follows the 32-byte
// magic.
constexpr size_t kBase = 256 + 32;         // root record in the sample host
constexpr size_t kRootTable = kBase + 79;  // root's table: fw.hex, dir, raw
// "dir"'s table, after the root's table and fw.hex's stored bytes.
size_t DirTable(const Bytes& b) {
  // Record 1 of the root table is "dir". Its offset field at 53 counts from kBase.
  return kBase + Le32(b, kRootTable + 79 + 53);
}

struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
};

TEST(PackageDamage, TableOfDamagedPackages) {
  // Every damage case starts from this host, which is first shown to read cleanly with three
  // entries.
  const Bytes good = Append(Pattern(200, 7), SamplePackage());
  {
    CRidid p;
    ASSERT_EQ(p.OpenMemory(good.data(), good.size(), false), 0);
    ASSERT_EQ(p.root.Count(), 3);
  }
  const Damage cases[] = {
      {"host ends inside the root record", [](Bytes& b) { b.resize(kBase + 40); }},
      {"host ends inside the root table", [](Bytes& b) { b.resize(kRootTable + 100); }},
      {"host ends inside file data", [](Bytes& b) { b.erase(b.end() - 10, b.end()); }},
      {"root is not a directory", [](Bytes& b) { SetLe16(b, kBase + 73, 0x0003); }},
      {"root table not where the root says", [](Bytes& b) { SetLe32(b, kBase + 53, 80); }},
      {"root counts more entries than the host holds",
       [](Bytes& b) { SetLe16(b, kBase + 73, 0x8FFF); }},
      {"root counts one entry more", [](Bytes& b) { SetLe16(b, kBase + 73, 0x8004); }},
      {"file offset past the end", [](Bytes& b) { SetLe32(b, kRootTable + 53, 0xFFFFFF00); }},
      {"file offset off by one", [](Bytes& b) { SetLe32(b, kRootTable + 53, 79 + 3 * 79 + 1); }},
      {"packed size past the end", [](Bytes& b) { SetLe32(b, kRootTable + 61, 0x7FFFFFFF); }},
      {"packed entry claims 4 GiB", [](Bytes& b) { SetLe32(b, kRootTable + 57, 0xFFFFFFFF); }},
      {"packed entry claims more than deflate gives",
       [](Bytes& b) { SetLe32(b, kRootTable + 57, Le32(b, kRootTable + 61) * 2000); }},
      {"raw entry claims 2 GiB",
       [](Bytes& b) { SetLe32(b, kRootTable + 2 * 79 + 57, 0x80000000); }},
      {"directory refers to itself", [](Bytes& b) { SetLe32(b, kRootTable + 79 + 53, 79 + 79); }},
      {"directory refers to the root table",
       [](Bytes& b) { SetLe32(b, kRootTable + 79 + 53, 79); }},
      {"directory counts 4095 entries", [](Bytes& b) { SetLe16(b, kRootTable + 79 + 73, 0x8FFF); }},
      {"file in directory not where it says", [](Bytes& b) { SetLe32(b, DirTable(b) + 53, 0); }},
      {"file in directory past the end",
       [](Bytes& b) { SetLe32(b, DirTable(b) + 57, 0x00FFFFFF); }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    Bytes b = good;
    d.apply(b);
    for (bool skip : {false, true}) {
      CRidid p;
      // Every case gives 3, with or without skipped data, and the package start is still found at
      // 256.
      EXPECT_EQ(p.OpenMemory(b.data(), b.size(), skip), 3);
      EXPECT_EQ(p.offset, 256);
      // The tree keeps what was read and stays consistent.
      EXPECT_TRUE(p.root.IsDir());
      EXPECT_EQ(size_t(p.root.Count()), p.root.table.size());
      for (const char* name : {"fw.hex", "raw", "dir\\in"}) {
        auto e = p.Extract("\\", name);
        if (e) {
          // An entry may still be read if it came before the damage, but never with a size taken
          // from a damaged field.
          EXPECT_LE(e->size(), 10000u);
        }
      }
    }
  }
}

TEST(PackageDamage, KeepsWhatWasReadBeforeTheDamage) {
  Bytes b = Append(Pattern(200, 7), SamplePackage());
  // Cutting the last 10 bytes damages only "raw", the last entry, so what came before still reads.
  b.erase(b.end() - 10, b.end());  // "raw" is cut short
  CRidid p;
  ASSERT_EQ(p.OpenMemory(b.data(), b.size(), false), 3);
  ASSERT_EQ(p.root.Count(), 3);
  EXPECT_EQ(p.root.table[2].Name(), "raw");
  EXPECT_EQ(p.Extract("\\", "fw.hex"), HexText(20));
  EXPECT_EQ(p.Extract("\\dir", "in"), (Bytes{1, 2, 3}));
  // The record is kept, but its data cannot be extracted.
  EXPECT_FALSE(p.Extract("\\", "raw"));
}

// An entry whose stored bytes are not where the tree says, and the entries
// after it that Open never checked, are not fetched from the host later.
TEST(PackageDamage, EntryThatFailedIsNeverExtracted) {
  struct Case {
    const char* what;
    // Index into the root table, whose offset field is moved by shift.
    size_t entry;  // in the root's table: fw.hex, dir, raw
    int32_t shift;
    std::vector<const char*> refused;
  };
  const Case cases[] = {
      {"raw one byte early", 2, -1, {"raw"}},
      {"fw.hex one byte late", 0, 1, {"fw.hex", "raw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    Bytes b = Append(Pattern(200, 7), SamplePackage());
    const size_t field = kRootTable + c.entry * 79 + 53;
    // The stored offset is moved by one byte, early or late.
    SetLe32(b, field, uint32_t(int64_t(Le32(b, field)) + c.shift));
    WriteAll(dir.File("host"), b);
    for (bool skip : {false, true}) {
      CRidid p;
      // Open with the host on disk, so a later Extract could read from the path. It still refuses
      // the entry.
      ASSERT_EQ(p.Open(dir.File("host"), skip), 3);
      for (const char* name : c.refused) EXPECT_FALSE(p.Extract("\\", name)) << name;
      // Write also fails, as it cannot carry the refused data over.
      EXPECT_NE(p.Write(), 0);
    }
  }
}

TEST(PackageDamage, EveryTruncationAndEveryByteChange) {
  const Bytes good = Append(Pattern(200, 7), SamplePackage());
  // Every prefix of the host. Below 288 bytes the magic is incomplete (status 2). From 288 on the
  // magic is whole but the package is cut (status 3).
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes b(good.begin(), good.begin() + std::ptrdiff_t(n));
    CRidid p;
    int r = p.OpenMemory(b.data(), b.size(), false);
    EXPECT_EQ(r, n < 256 + 32 ? 2 : 3) << n;
  }
  for (size_t i = 256; i < good.size(); ++i) {
    // Each byte from the magic on is set to three values in turn. Open may then find no package, a
    // damaged one or, rarely, a valid one.
    for (uint8_t v : {0x00, 0xFF, 0x80}) {
      Bytes b = good;
      b[i] = v;
      CRidid p;
      int r = p.OpenMemory(b.data(), b.size(), false);
      EXPECT_TRUE(r == 0 || r == 2 || r == 3) << i;
      // The results are not checked; each Extract only has to return.
      for (const char* name : {"fw.hex", "raw", "dir\\in"}) p.Extract("\\", name);
    }
  }
}

// A chain of `depth` directories, each holding the next one, the last one a
// file "leaf" of one byte; laid out by hand.
Bytes Nested(int depth) {
  // No host bytes, so the package starts at offset 0, right at the magic.
  Bytes b = testing::Magic();
  auto rec = [&b](const char* name, uint32_t offset, uint32_t size, uint16_t flags) {
    Bytes r(79, 0);
    std::memcpy(r.data(), name, std::strlen(name));
    SetLe32(r, 53, offset);
    SetLe32(r, 57, size);
    SetLe16(r, 73, flags);
    b.insert(b.end(), r.begin(), r.end());
  };
  // Each directory claims a 20-record table but holds one entry, the next record, which lies 79
  // bytes on.
  rec("", 79, 1580, 0x8001);
  for (int i = 0; i < depth; ++i) rec("d", uint32_t(79 * (i + 2)), 1580, 0x8001);
  // For depth 1, the root's table is at 79, "d"'s table at 158, and leaf's byte at 237 = 79 * 3,
  // right after the last record.
  rec("leaf", uint32_t(79 * (depth + 2)), 1, 0);
  b.push_back(1);
  return b;
}

TEST(PackageDamage, DeepNesting) {
  Bytes ok = Nested(CRidid::kMaxDepth);
  CRidid p;
  ASSERT_EQ(p.OpenMemory(ok.data(), ok.size(), false), 0);
  std::string path;
  for (int i = 0; i < CRidid::kMaxDepth; ++i) path += "d\\";
  EXPECT_EQ(p.Extract(path, "leaf"), Bytes{1});

  Bytes deep = Nested(CRidid::kMaxDepth + 1);
  // One level more than kMaxDepth is damage, and so is a very deep chain read with skipped data.
  EXPECT_EQ(p.OpenMemory(deep.data(), deep.size(), false), 3);
  Bytes deeper = Nested(20000);
  EXPECT_EQ(p.OpenMemory(deeper.data(), deeper.size(), true), 3);
}

// ------------------------------------------------------------ file information

TEST_F(PackageTest, GetFileInfo) {
  const std::string f = dir.File("f");
  WriteAll(f, Pattern(1234, 1));
  struct timespec times[2] = {{1673784000, 0}, {1673784000, 500}};  // 2023-01-15 12:00:00 UTC
  // Both times are set, and only the second, with 500 ns, is expected to be read: 500 ns is 5
  // ticks of 100 ns, hence kTime + 5.
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  uint64_t t = 0, size = 0;
  EXPECT_EQ(CRidid::GetFileInfo(f, t, size), 1);
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(t, kTime + 5);
  // GetFileInfo gives 1 for a file, 2 for a directory and 0 when the path is missing.
  EXPECT_EQ(CRidid::GetFileInfo(dir.Path(), t, size), 2);
  EXPECT_EQ(CRidid::GetFileInfo(dir.File("none"), t, size), 0);
  // Unix time 0 in FILETIME ticks, the offset between the two clocks.
  EXPECT_EQ(UnixToFileTime(0, 0), 116444736000000000ull);
  // A time one second before the FILETIME zero is clamped to 0.
  EXPECT_EQ(UnixToFileTime(-11644473600 - 1, 0), 0u);
  const uint64_t now = FileTimeNow();
  EXPECT_GT(now, kTime);
}

TEST(PackageRecord, DiskLayoutOfOneRecord) {
  RIDID_FILE r;
  r.SetName("abc");
  r.dataOffset = 0x01020304;
  r.size = 0x11121314;
  r.packedSize = 0x21222324;
  r.time = 0x3132333435363738;
  // 0x8005 marks a directory with 5 entries, which Count reads back.
  r.flags = 0x8005;
  uint8_t disk[79];
  r.ToDisk(disk);
  Bytes b(disk, disk + 79);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk)), "abc");
  for (size_t i = 3; i < 53; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_EQ(Le32(b, 53), 0x01020304u);
  EXPECT_EQ(Le32(b, 57), 0x11121314u);
  EXPECT_EQ(Le32(b, 61), 0x21222324u);
  EXPECT_EQ(Le64(b, 65), 0x3132333435363738u);
  EXPECT_EQ(Le16(b, 73), 0x8005);
  // The last four bytes of a record are written as zero.
  EXPECT_EQ(Le32(b, 75), 0u);
  RIDID_FILE back = RIDID_FILE::FromDisk(disk);
  EXPECT_EQ(back.Name(), "abc");
  EXPECT_EQ(back.size, r.size);
  EXPECT_EQ(back.time, r.time);
  EXPECT_EQ(back.Count(), 5);
  // A name without terminator is cut at 52 characters.
  std::fill(b.begin(), b.begin() + 53, 'z');
  EXPECT_EQ(RIDID_FILE::FromDisk(b.data()).Name(), std::string(52, 'z'));
}

}  // namespace
}  // namespace sparvane
