/*
 * Finds, reads, edits and rewrites a tree package stored in a host file after a 32-byte magic on a
 * 256-byte boundary. OpenFrom scans a Source for the magic and reads the root record behind it.
 * TreeReader then reads each table and each file in the body order that Layout and WriteBody
 * produce, checking every offset against its running position. Lookups walk '\'-separated names
 * through FindChild, and AddFile and AddEntry change only the in-memory tree. Write first loads
 * any skipped data, then either appends the package in place or rebuilds the host through
 * ReplacementFile, using the path and offset that Open left.
 */
#include "files/ridid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/replacement_file.h"

namespace sparvane {

namespace {

constexpr size_t kRec = RIDID_FILE::kDiskSize;
// The magic is searched for in 256 KiB pieces at 256-byte steps; copies and zero fills move 16 KiB
// at a time.
constexpr size_t kSearchPiece = 0x40000;
constexpr int64_t kAlign = 256;
constexpr size_t kCopyPiece = 0x4000;
// Deflate cannot expand data more than 1032 times; an entry claiming more is damaged.
constexpr uint64_t kMaxInflateRatio = 1032;

constexpr char kErrDirName[] = "ERROR - file name used already for directory:";
constexpr char kErrTooBig[] = "ERROR - file >5M:";
constexpr char kErrOpen[] = "ERROR - can't open file:";
constexpr char kErrFull[] = "ERROR - directory full:";

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) {
  return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

std::string_view CutName(std::string_view n) {
  return n.substr(0, RIDID_FILE::kMaxName);
}

// A size the entry can plausibly have: bounded, and not beyond what deflate can produce.
bool PlausibleSize(const RIDID_FILE& f) {
  if (f.size > CRidid::kMaxEntrySize) return false;
  // E.g. packedSize 10 allows a size of up to 10320. With packedSize 0 (stored raw), only
  // kMaxEntrySize bounds the size.
  return f.packedSize == 0 || f.size <= uint64_t(f.packedSize) * kMaxInflateRatio;
}

// pread until n bytes or the end of the file; the count read.
size_t ReadFully(int fd, int64_t pos, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, buf + done, n - done, pos + int64_t(done));
    // EINTR is retried. An error, or 0 at the end of the file, stops the loop with a short count,
    // which callers compare against n.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  return done;
}

bool WriteFully(int fd, int64_t pos, const uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, buf + done, n - done, pos + int64_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// Closes the descriptor it owns when it leaves scope, so every early return in Open, LoadData,
// AddFile and Write releases it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Positional writer that counts the writes that came out short.
struct Writer {
  int fd;
  int64_t pos;
  int shortWrites = 0;
  void Put(const uint8_t* p, size_t n) {
    if (n && !WriteFully(fd, pos, p, n)) ++shortWrites;
    // pos advances even after a failed write, so later pieces still land at their own offsets
    // while shortWrites counts each failure.
    pos += int64_t(n);
  }
  void Zeros(int64_t n) {
    static const uint8_t zeros[kCopyPiece] = {};
    while (n > 0) {
      size_t k = size_t(std::min<int64_t>(n, int64_t(sizeof zeros)));
      Put(zeros, k);
      n -= int64_t(k);
    }
  }
};

// Data offsets, depth-first from the root's table at 79; false when the
// package would not fit the 32-bit offsets.
bool Layout(RIDID_FILE& dir, uint64_t& pos) {
  // Offsets count from the first byte of the root record, so the root's table starts at 79. E.g. a
  // root holding files of 10 and 20 stored bytes: its table sits at 79 (158 bytes), the data at
  // 237 and 247, and pos ends at 267.
  dir.dataOffset = uint32_t(pos);
  pos += dir.table.size() * kRec;
  for (RIDID_FILE& e : dir.table) {
    // Checked before each entry, because that entry's 32-bit offset is taken from pos.
    if (pos > UINT32_MAX) return false;
    if (e.IsDir()) {
      // A subdirectory's table goes right after the data of the entries before it, the same order
      // in which WriteBody emits it.
      if (!Layout(e, pos)) return false;
    } else {
      e.dataOffset = uint32_t(pos);
      pos += e.StoredLength();
    }
  }
  return pos <= UINT32_MAX;
}

void WriteBody(const RIDID_FILE& dir, Writer& w) {
  std::vector<uint8_t> table(dir.table.size() * kRec);
  // Each record's entry count comes from its flags, so the flags must match table.size() for a
  // reader to find the bytes that follow.
  for (size_t i = 0; i < dir.table.size(); ++i) dir.table[i].ToDisk(&table[i * kRec]);
  w.Put(table.data(), table.size());
  for (const RIDID_FILE& e : dir.table) {
    if (e.IsDir()) {
      WriteBody(e, w);
    } else {
      w.Put(e.data.data(), e.data.size());
    }
  }
}

// Magic, root record and body.
void WritePackage(const RIDID_FILE& root, Writer& w) {
  uint8_t head[CRidid::kMagicSize + kRec];
  RididMagic(head);
  // The root record follows the magic directly; TreeReader and LoadData use the end of the magic
  // as the base for every dataOffset.
  root.ToDisk(head + CRidid::kMagicSize);
  w.Put(head, sizeof head);
  WriteBody(root, w);
}

// After damage: directories whose tables were not read hold no entries, and
// files whose places were not checked are never fetched.
void EmptyUnread(std::vector<RIDID_FILE>& table, size_t from) {
  for (size_t i = from; i < table.size(); ++i) {
    RIDID_FILE& e = table[i];
    if (e.IsDir()) {
      e.flags &= uint16_t(~RIDID_FILE::kCountMask);
      e.size = 0;
      e.table.clear();
    } else {
      e.damaged = true;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- records

std::string_view RIDID_FILE::Name() const {
  return std::string_view(name, strnlen(name, kMaxName));
}

void RIDID_FILE::SetName(std::string_view n) {
  n = CutName(n);
  // Zero-filling the whole field keeps the bytes after the name at 0, so byte 52 always terminates
  // it.
  std::memset(name, 0, sizeof name);
  std::memcpy(name, n.data(), n.size());
}

void RIDID_FILE::ToDisk(uint8_t out[kDiskSize]) const {
  // Bytes 0-52 hold the name, then come little-endian fields: dataOffset at 53, size at 57,
  // packedSize at 61, time at 65 (8 bytes), flags at 73, and 4 zero bytes at 75 for the memory
  // reference.
  std::memset(out, 0, kDiskSize);
  std::string_view n = Name();
  std::memcpy(out, n.data(), n.size());
  Put32(out + 53, dataOffset);
  Put32(out + 57, size);
  Put32(out + 61, packedSize);
  Put64(out + 65, time);
  Put16(out + 73, flags);
  Put32(out + 75, 0);
}

RIDID_FILE RIDID_FILE::FromDisk(const uint8_t in[kDiskSize]) {
  RIDID_FILE f;
  std::memcpy(f.name, in, kMaxName);
  f.name[kMaxName] = 0;
  size_t len = strnlen(f.name, kMaxName);
  // Clearing everything past the first NUL makes the in-memory name independent of whatever bytes
  // followed it on disk.
  std::memset(f.name + len, 0, kNameField - len);
  f.dataOffset = Get32(in + 53);
  f.size = Get32(in + 57);
  f.packedSize = Get32(in + 61);
  f.time = Get64(in + 65);
  f.flags = Get16(in + 73);
  return f;
}

void RididMagic(uint8_t out[CRidid::kMagicSize]) {
  const char text[] = "##RIDID_HEADER##";
  std::memcpy(out, text, 16);
  for (int i = 0; i < 14; ++i) out[16 + i] = uint8_t(0x21 + i);
  out[30] = ':';
  out[31] = '>';
}

uint64_t UnixToFileTime(int64_t sec, int64_t nsec) {
  constexpr int64_t kEpochDiff = 11644473600;  // seconds from 1601 to 1970
  // The largest second whose tick count still fits in 64 bits. Later times saturate to UINT64_MAX,
  // and times before 1601 give 0.
  constexpr int64_t kMaxSec = int64_t(UINT64_MAX / 10000000u) - kEpochDiff - 1;
  if (sec < -kEpochDiff) return 0;
  if (sec > kMaxSec) return UINT64_MAX;
  uint64_t ticks = uint64_t(sec + kEpochDiff) * 10000000u;
  // E.g. sec 0 and nsec 500 give 11644473600 * 10^7 + 5 ticks; a negative nsec adds nothing.
  if (nsec > 0) ticks += uint64_t(nsec) / 100;
  return ticks;
}

uint64_t FileTimeNow() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return UnixToFileTime(ns / 1000000000, ns % 1000000000);
}

// ---------------------------------------------------------------- sources

class CRidid::Source {
 public:
  virtual ~Source() = default;
  virtual int64_t Length() const = 0;
  // Up to n bytes from pos; the count copied (short only at the end).
  virtual size_t ReadAt(int64_t pos, uint8_t* buf, size_t n) = 0;
};

namespace {

class FileSource : public CRidid::Source {
 public:
  FileSource(int fd, int64_t length) : fd_(fd), length_(length) {}
  int64_t Length() const override { return length_; }
  size_t ReadAt(int64_t pos, uint8_t* buf, size_t n) override {
    return ReadFully(fd_, pos, buf, n);
  }

 private:
  int fd_;
  int64_t length_;
};

class MemorySource : public CRidid::Source {
 public:
  MemorySource(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  int64_t Length() const override { return int64_t(n_); }
  size_t ReadAt(int64_t pos, uint8_t* buf, size_t n) override {
    // Positions outside the buffer return 0, which callers treat as the end of the host.
    if (pos < 0 || uint64_t(pos) >= n_) return 0;
    size_t k = std::min(n, n_ - size_t(pos));
    if (k) std::memcpy(buf, p_ + pos, k);
    return k;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Reads the tree in body order from the first byte after the root record,
// checking every offset and length against the bytes the host holds.
class TreeReader {
 public:
  // avail_ is the number of bytes from the start of the root record to the end of the host. pos_
  // starts at 79, just past the root record, in the same frame as dataOffset.
  TreeReader(CRidid::Source& src, int64_t base, bool skipData)
      : src_(src), base_(base), avail_(uint64_t(src.Length() - base)), skip_(skipData) {}

  // 0 or 3; on 3 the directory keeps what was read.
  int ReadDir(RIDID_FILE& dir, int depth) {
    // The table length comes from the entry count in flags, and size is reset to exactly that
    // length rather than to the stored capacity.
    size_t n = size_t(dir.Count());
    dir.size = uint32_t(n * kRec);
    dir.table.clear();
    uint64_t bytes = n * kRec;
    // A table must start exactly where the previous table or data ended; any gap, overlap or
    // reordering counts as damage. E.g. a root with 2 entries needs dataOffset 79 and reads 158
    // bytes.
    if (dir.dataOffset != pos_ || pos_ + bytes > avail_) return Damaged(dir);
    std::vector<uint8_t> raw(bytes);
    if (src_.ReadAt(base_ + int64_t(pos_), raw.data(), bytes) != bytes) return Damaged(dir);
    pos_ += bytes;
    dir.table.reserve(n);
    for (size_t i = 0; i < n; ++i) dir.table.push_back(RIDID_FILE::FromDisk(&raw[i * kRec]));
    for (size_t i = 0; i < n; ++i) {
      RIDID_FILE& e = dir.table[i];
      // The root is depth 0. A subdirectory found at depth 32 or deeper is emptied as damage
      // instead of being read.
      int r = e.IsDir() ? (depth >= CRidid::kMaxDepth ? Damaged(e) : ReadDir(e, depth + 1))
                        : ReadFile(e);
      if (r) {
        // A failed subdirectory keeps what it read, so clearing starts after it; a failed file is
        // itself marked damaged.
        EmptyUnread(dir.table, e.IsDir() ? i + 1 : i);
        return r;
      }
    }
    return 0;
  }

 private:
  int ReadFile(RIDID_FILE& f) {
    uint64_t len = f.StoredLength();
    // These position and bound checks also run with skipData, so skipped files are known to lie
    // inside the host.
    if (f.dataOffset != pos_ || pos_ + len > avail_ || !PlausibleSize(f)) return 3;
    if (!skip_) {
      f.data.resize(len);
      if (src_.ReadAt(base_ + int64_t(pos_), f.data.data(), len) != len) {
        f.data.clear();
        return 3;
      }
      f.hasData = true;
    }
    // pos_ moves past the data even when the data is not read, so the next entry's expected offset
    // stays correct.
    pos_ += len;
    return 0;
  }

  static int Damaged(RIDID_FILE& dir) {
    dir.flags &= uint16_t(~RIDID_FILE::kCountMask);
    dir.size = 0;
    dir.table.clear();
    return 3;
  }

  CRidid::Source& src_;
  int64_t base_;
  uint64_t avail_;
  bool skip_;
  uint64_t pos_ = kRec;
};

}  // namespace

// ---------------------------------------------------------------- CRidid

CRidid::CRidid() {
  Clear();
}

void CRidid::Clear() {
  root = RIDID_FILE{};
  root.flags = RIDID_FILE::kDirFlag;
  root.size = RIDID_FILE::kTableGrowth;
}

int CRidid::Open(const std::string& hostPath, bool skipData) {
  Fd fd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 1;
  struct stat st;
  // Only regular files can be hosts. path is set once the file has opened and stays set even when
  // no package is found.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  path = hostPath;
  FileSource src(fd.get(), st.st_size);
  return OpenFrom(src, skipData);
}

int CRidid::OpenMemory(const uint8_t* bytes, size_t n, bool skipData) {
  path.clear();
  MemorySource src(bytes, bytes ? n : 0);
  return OpenFrom(src, skipData);
}

int CRidid::OpenFrom(Source& src, bool skipData) {
  uint8_t magic[kMagicSize];
  RididMagic(magic);
  // The search buffer holds at most 256 KiB and never more than the host length rounded up to 256.
  // E.g. a 1000-byte host gives a 1024-byte buffer, one read of 1000 bytes, and checks at 0, 256,
  // 512 and 768.
  const int64_t whole = (src.Length() + kAlign - 1) / kAlign * kAlign;
  std::vector<uint8_t> piece(size_t(std::min<int64_t>(int64_t(kSearchPiece), whole)));
  offset = 0;
  for (;;) {
    size_t got = piece.empty() ? 0 : src.ReadAt(offset, piece.data(), piece.size());
    size_t i = 0;
    // A match needs all 32 magic bytes inside what was read, so a magic cut off by the end of the
    // host is not found.
    while (i < got && !(got - i >= kMagicSize && std::memcmp(&piece[i], magic, kMagicSize) == 0)) {
      i += kAlign;
    }
    if (i < got) {
      offset += int64_t(i);
      break;
    }
    offset += int64_t(got);
    // A short or empty read means the end has been reached, and offset then equals the host
    // length, which Write uses to append. Because each full piece is a multiple of 256 bytes,
    // check positions stay aligned from one read to the next.
    if (got < piece.size() || got == 0) return 2;
  }

  // The tree is cleared only once a magic is found, so code 2 leaves it as it was.
  Clear();
  const int64_t base = offset + int64_t(kMagicSize);
  uint8_t rec[kRec];
  if (src.ReadAt(base, rec, kRec) != kRec) return 3;
  RIDID_FILE r = RIDID_FILE::FromDisk(rec);
  if (!r.IsDir()) return 3;
  root = std::move(r);
  TreeReader reader(src, base, skipData);
  return reader.ReadDir(root, 0);
}

// ---------------------------------------------------------------- lookups

RIDID_FILE* CRidid::FindChild(RIDID_FILE* dir, std::string_view name) {
  if (!dir || !dir->IsDir()) return nullptr;
  // The name is cut to 52 characters first, so a longer query matches an entry stored under the
  // cut name.
  name = CutName(name);
  for (RIDID_FILE& e : dir->table) {
    if (e.Name() == name) return &e;
  }
  return nullptr;
}

namespace {

// Walks `path` from `cur`: every name must exist; a directory is entered, a
// file ends the walk at the directory it lies in. With wantEntry the last name
// yields its entry, whatever it is.
RIDID_FILE* Walk(RIDID_FILE* cur, std::string_view path, bool wantEntry) {
  // A leading '\' is ignored, so "\a\b" and "a\b" walk alike; an empty path returns cur.
  if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
  while (!path.empty()) {
    size_t k = path.find('\\');
    std::string_view name = path.substr(0, k);
    path = k == std::string_view::npos ? std::string_view() : path.substr(k + 1);
    RIDID_FILE* e = CRidid::FindChild(cur, name);
    if (!e) return nullptr;
    if (wantEntry && path.empty()) return e;
    // E.g. FindDir on "a\f\x", where f is a file, returns directory a and ignores "x".
    if (!e->IsDir()) return cur;
    cur = e;
  }
  return cur;
}

}  // namespace

RIDID_FILE* CRidid::FindDir(RIDID_FILE* start, std::string_view p) {
  return Walk(start ? start : &root, p, false);
}

RIDID_FILE* CRidid::FindEntry(RIDID_FILE* start, std::string_view p) {
  return Walk(start ? start : &root, p, true);
}

RIDID_FILE* CRidid::FindFile(std::string_view dirPath, std::string_view name) {
  RIDID_FILE* dir = FindDir(nullptr, dirPath);
  if (!dir) return nullptr;
  RIDID_FILE* e = FindEntry(dir, name);
  // The name may itself contain '\'; it is walked from dirPath's directory, and only a file entry
  // is returned.
  return e && !e->IsDir() ? e : nullptr;
}

// ---------------------------------------------------------------- data

// Fetches the stored bytes of a file whose data was skipped by Open: 0 or 1.
int CRidid::LoadData(RIDID_FILE& f) {
  if (f.hasData) return 0;
  // Data already in memory returns at once. Damaged files, files in hosts opened from memory, and
  // files with implausible sizes cannot be fetched.
  if (f.damaged || path.empty() || !PlausibleSize(f)) return 1;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return 1;
  uint64_t len = f.StoredLength();
  // The position in the host is the magic's offset, plus the 32 magic bytes, plus the offset
  // counted from the root record.
  int64_t at = offset + int64_t(kMagicSize) + int64_t(f.dataOffset);
  // The host is reopened and measured again, so a host that shrank after Open fails here instead
  // of giving a short read.
  if (offset < 0 || uint64_t(at) + len > uint64_t(st.st_size)) return 1;
  std::vector<uint8_t> buf(len);
  if (ReadFully(fd.get(), at, buf.data(), len) != len) return 1;
  f.data = std::move(buf);
  f.hasData = true;
  return 0;
}

int CRidid::LoadAllData(RIDID_FILE& dir) {
  for (RIDID_FILE& e : dir.table) {
    if (e.IsDir() ? LoadAllData(e) : LoadData(e)) return 1;
  }
  return 0;
}

std::optional<std::vector<uint8_t>> CRidid::Extract(std::string_view dirPath,
                                                    std::string_view name) {
  RIDID_FILE* f = FindFile(dirPath, name);
  // The stored bytes must have exactly the recorded length before anything is unpacked.
  if (!f || LoadData(*f) || f->data.size() != f->StoredLength() || !PlausibleSize(*f)) {
    return std::nullopt;
  }
  std::vector<uint8_t> out(f->size);
  if (f->packedSize) {
    uLongf produced = f->size;
    // zlib must produce exactly `size` bytes; a stream that yields fewer bytes fails the extract.
    if (uncompress(out.data(), &produced, f->data.data(), f->packedSize) != Z_OK ||
        produced != f->size) {
      return std::nullopt;
    }
  } else if (f->size) {
    std::memcpy(out.data(), f->data.data(), f->size);
  }
  return out;
}

// ---------------------------------------------------------------- adding

bool CRidid::AddRecord(RIDID_FILE* dir, RIDID_FILE&& rec) {
  int count = dir->Count();
  // The count lives in the low 12 bits of flags, so a directory holds at most 4095 entries.
  if (count >= RIDID_FILE::kCountMask) return false;
  // E.g. with a capacity of 1580 and 20 entries, the 21st entry needs 1659 bytes, so the capacity
  // grows to 3160.
  if (uint64_t(count + 1) * kRec > dir->size) dir->size += RIDID_FILE::kTableGrowth;
  dir->table.push_back(std::move(rec));
  dir->flags = uint16_t((dir->flags & ~RIDID_FILE::kCountMask) | (count + 1));
  return true;
}

int CRidid::AddFile(std::string_view dirPath, const std::string& sourcePath,
                    std::string_view entryName, std::optional<uint64_t> time, bool refuse,
                    uint32_t sizeHint) {
  auto fail = [&](const char* text) {
    failureLines.push_back(std::string(text) + std::string(entryName) + "\n");
    return 1;
  };
  RIDID_FILE* dir = FindDir(nullptr, dirPath);
  if (!dir) return 1;
  RIDID_FILE* existing = FindChild(dir, entryName);
  if (existing && existing->IsDir()) return fail(kErrDirName);
  if (refuse || sizeHint > kMaxAddSize) return fail(kErrTooBig);
  Fd fd(open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kErrOpen);
  // A nonzero hint caps how many bytes are read from the start of the source; a source shorter
  // than the hint fails as unreadable.
  uint64_t size = sizeHint ? sizeHint : uint64_t(st.st_size);
  if (size > kMaxAddSize) return fail(kErrTooBig);
  // Replacing an existing file needs no new slot, so only a new entry is checked against the count
  // limit.
  if (!existing && dir->Count() >= RIDID_FILE::kCountMask) return fail(kErrFull);
  std::vector<uint8_t> raw(size);
  if (ReadFully(fd.get(), 0, raw.data(), size) != size) return fail(kErrOpen);

  RIDID_FILE rec;
  rec.SetName(entryName);
  rec.size = uint32_t(size);
  rec.time = time ? *time : FileTimeNow();
  rec.hasData = true;
  // Compression is tried only when the hint exceeds 100. The output buffer is no larger than the
  // input, so data that does not shrink makes compress fail and is stored raw.
  if (sizeHint > 100) {
    std::vector<uint8_t> packed(size);
    uLongf packedLen = size;
    if (compress(packed.data(), &packedLen, raw.data(), size) == Z_OK) {
      packed.resize(packedLen);
      rec.packedSize = uint32_t(packedLen);
      rec.data = std::move(packed);
    }
  }
  if (!rec.packedSize) rec.data = std::move(raw);

  // An existing file is overwritten in place and keeps its position in the table.
  if (existing) {
    *existing = std::move(rec);
  } else {
    AddRecord(dir, std::move(rec));
  }
  ++added;
  return 0;
}

int CRidid::AddEntry(std::string_view dirPath, std::string_view entryName) {
  RIDID_FILE* dir = FindDir(nullptr, dirPath);
  if (!dir) return 1;
  RIDID_FILE* existing = FindChild(dir, entryName);
  if (existing) {
    if (!existing->IsDir()) return 0;
    failureLines.push_back(std::string(kErrDirName) + std::string(entryName) + "\n");
    return 1;
  }
  RIDID_FILE rec;
  rec.SetName(entryName);
  rec.time = FileTimeNow();
  rec.hasData = true;
  // Unlike AddFile, AddEntry discovers a full directory only here, when AddRecord refuses the
  // record.
  if (!AddRecord(dir, std::move(rec))) {
    failureLines.push_back(std::string(kErrFull) + std::string(entryName) + "\n");
    return 1;
  }
  ++added;
  return 0;
}

// ---------------------------------------------------------------- writing

namespace {

// Builds the new host beside the old one: its first `keep` bytes, then the
// package when there is one; the result is renamed over the host once it is
// complete and on the disk. 0, or the number of failures; the host is
// untouched unless the result is 0.
int ReplaceHost(const std::string& hostPath, int hostFd, int64_t keep, const RIDID_FILE* root) {
  ReplacementFile out(hostPath);
  if (out.fd() < 0) return 1;
  std::vector<uint8_t> buf(kCopyPiece);
  Writer w{out.fd(), 0};
  // Host bytes are copied in 16 KiB pieces. A failed read returns 1, and the ReplacementFile
  // destructor then removes the partial file.
  for (int64_t at = 0; at < keep && !w.shortWrites;) {
    size_t n = size_t(std::min<int64_t>(int64_t(buf.size()), keep - at));
    if (ReadFully(hostFd, at, buf.data(), n) != n) return 1;
    w.Put(buf.data(), n);
    at += int64_t(n);
  }
  if (root && !w.shortWrites) WritePackage(*root, w);
  // Short writes skip Commit, which leaves the host untouched and removes the temporary file.
  if (w.shortWrites) return w.shortWrites;
  return out.Commit() == 0 ? 0 : 1;
}

}  // namespace

int CRidid::Write() {
  // The old package's bytes are about to be overwritten: take every skipped
  // entry into memory first.
  if (LoadAllData(root)) return 1;
  Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  const int64_t length = st.st_size;
  if (offset < 0) offset = 0;

  uint64_t total = kRec;
  // Layout assigns every dataOffset and fails when the package would pass 4 GiB.
  if (!Layout(root, total)) return 1;
  // total stays at 79 only when the root has no entries.
  if (total == kRec) {
    // No entries: remove a package that the host holds.
    if (offset != 0 && offset < length) {
      return ReplaceHost(path, fd.get(), offset, nullptr);
    }
    return 0;
  }

  // E.g. with no package in a 1000-byte host, offset 1000 rounds up to 1024, past the end, so 24
  // zero bytes and then the package are appended. A package found at 768 lies inside the host, so
  // the host is rebuilt from its first 768 bytes plus the new package.
  const int64_t at = (offset + kAlign - 1) / kAlign * kAlign;
  root.time = FileTimeNow();
  int result;
  if (at < length) {
    result = ReplaceHost(path, fd.get(), at, &root);
  } else {
    // Past the host's end: appended in place; the host's own bytes are never
    // touched, and a failed append is cut off again.
    Writer w{fd.get(), length};
    w.Zeros(at - length);
    WritePackage(root, w);
    result = w.shortWrites;
    // Truncating back to the old length removes the partial append; if that also fails, the result
    // counts one more failure.
    if (result && ftruncate(fd.get(), length) != 0) ++result;
  }
  // On success, offset points at the new magic, so a later Write replaces this same package.
  if (result == 0) offset = at;
  return result;
}

// ---------------------------------------------------------------- file info

int CRidid::GetFileInfo(const std::string& p, uint64_t& lastWrite, uint64_t& size) {
  lastWrite = 0;
  size = 0;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) {
    lastWrite = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return 2;
  }
  // A size of 4 GiB or more does not fit the 32-bit size field and reads as not found.
  if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) >= (uint64_t(1) << 32)) return 0;
  lastWrite = UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  size = uint64_t(st.st_size);
  return 1;
}

}  // namespace sparvane
