// The package appended to a host file (in practice a copy of the program's own
// executable): a small tree of named entries, each stored zlib-compressed or raw.
// CRidid finds a package in a file, reads its tree, looks entries up by path
// ('\' separates names; it is part of the format), extracts an entry, adds
// entries and writes the package back. Not thread-safe: Extract caches the
// stored bytes of an entry in its record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sparvane {

// One entry: a file or a directory. On disk it is 79 bytes (ToDisk/FromDisk);
// in memory the "memory reference" of the record is `table` (directory) or
// `data` (file's stored bytes, present when `hasData`).
struct RIDID_FILE {
  static constexpr size_t kDiskSize = 79;
  static constexpr size_t kNameField = 53;  // 52 characters and a terminator
  static constexpr size_t kMaxName = 52;
  static constexpr uint16_t kDirFlag = 0x8000;
  static constexpr uint16_t kCountMask = 0x0FFF;
  static constexpr uint32_t kTableGrowth = 1580;  // 20 records

  char name[kNameField] = {};
  uint32_t dataOffset = 0;  // from the first byte of the root record
  uint32_t size = 0;        // file: unpacked length; directory: table capacity in bytes
  uint32_t packedSize = 0;  // file: zlib stream length, 0 = stored raw
  uint64_t time = 0;        // FILETIME, UTC
  uint16_t flags = 0;       // bit 15 directory, bits 0-11 number of entries

  std::vector<RIDID_FILE> table;  // directory: its entries, count() of them
  std::vector<uint8_t> data;      // file: stored bytes (zlib stream or raw)
  bool hasData = false;           // file: `data` holds the stored bytes
  bool damaged = false;           // file: Open could not place its data; never extracted

  bool IsDir() const { return (flags & kDirFlag) != 0; }
  int Count() const { return flags & kCountMask; }
  // File: the bytes it occupies in the package.
  uint32_t StoredLength() const { return packedSize ? packedSize : size; }
  std::string_view Name() const;
  void SetName(std::string_view n);  // cut to 52 characters

  // The 79-byte record; the memory reference is written as 0.
  void ToDisk(uint8_t out[kDiskSize]) const;
  // Fields from a 79-byte record; the name is terminated at 52 characters at
  // the latest, the memory reference is ignored, table and data are left empty.
  static RIDID_FILE FromDisk(const uint8_t in[kDiskSize]);
};

class CRidid {
 public:
  static constexpr size_t kMagicSize = 32;
  static constexpr uint32_t kMaxAddSize = 0x500000;  // AddFile refuses larger files
  // Open treats an entry that claims more than this (unpacked) as damage.
  static constexpr uint32_t kMaxEntrySize = 256u << 20;
  // Open treats directories nested deeper than this below the root as damage.
  static constexpr int kMaxDepth = 32;

  CRidid();

  // Empty tree: the root is a directory without entries and with room for 20.
  // Leaves path, offset, added and failureLines alone.
  void Clear();

  // 0 read, 1 host cannot be opened, 2 no package found (offset := the host's
  // length, tree unchanged), 3 package damaged (the tree keeps what could be
  // read). With skipData the files' stored bytes are left in the host and
  // fetched by Extract or Write when needed.
  int Open(const std::string& hostPath, bool skipData);
  // The same on a host held in memory; path becomes empty, so Extract cannot
  // fetch skipped data later.
  int OpenMemory(const uint8_t* bytes, size_t n, bool skipData);

  // Writes the tree as the package of the host `path` at `offset` (rounded up
  // to a multiple of 256, zero-filled from the host's end). 0 success, else
  // failure. A new package past the host's end is appended in place; anything
  // that replaces or removes bytes of the host goes to a new file beside it
  // that is renamed over the host once complete (the host's permission bits
  // are kept), so an interruption leaves the old or the new host whole.
  int Write();

  // Lookups; nullptr = none. `start` nullptr = the root.
  RIDID_FILE* FindDir(RIDID_FILE* start, std::string_view path);
  RIDID_FILE* FindEntry(RIDID_FILE* start, std::string_view path);
  static RIDID_FILE* FindChild(RIDID_FILE* dir, std::string_view name);
  RIDID_FILE* FindFile(std::string_view dirPath, std::string_view name);

  // The unpacked bytes of a file entry; nullopt on any failure.
  std::optional<std::vector<uint8_t>> Extract(std::string_view dirPath, std::string_view name);

  // 0 success, 1 failure (a line goes to failureLines, except for a missing
  // directory). `time` nullopt = the present time; sizeHint 0 = the source's
  // length, and then the bytes are stored raw.
  int AddFile(std::string_view dirPath, const std::string& sourcePath, std::string_view entryName,
              std::optional<uint64_t> time, bool refuse, uint32_t sizeHint);
  // An empty file entry with the present time; an existing file of that name
  // is left as it is.
  int AddEntry(std::string_view dirPath, std::string_view entryName);

  // 0 not found (or 4 GiB and larger), 1 file, 2 directory.
  static int GetFileInfo(const std::string& path, uint64_t& lastWrite, uint64_t& size);

  std::string path;    // host file
  int64_t offset = 0;  // position of the magic in the host, or the host's length
  int added = 0;       // entries added by AddFile/AddEntry
  RIDID_FILE root;
  // "ERROR - ...:<name>\n" for every refused add, in order; the caller shows
  // and clears them.
  std::vector<std::string> failureLines;

  class Source;  // where Open reads from: a file or memory

 private:
  int OpenFrom(Source& src, bool skipData);
  int LoadData(RIDID_FILE& f);
  int LoadAllData(RIDID_FILE& dir);
  bool AddRecord(RIDID_FILE* dir, RIDID_FILE&& rec);
};

// The 32 magic bytes, assembled in memory.
void RididMagic(uint8_t out[CRidid::kMagicSize]);
// Present time as FILETIME (100 ns since 1601-01-01, UTC).
uint64_t FileTimeNow();
// Seconds and nanoseconds since 1970 (UTC) as FILETIME; 0 before 1601.
uint64_t UnixToFileTime(int64_t sec, int64_t nsec);

}  // namespace sparvane
