#include "files/hex_file.h"

#include "channel/text_format.h"
#include "files/startup_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace sparvane {
namespace {

// Characters of one line read at a time (the system's 255-byte buffer).
constexpr size_t kMaxLine = 254;
// Intel HEX: data under an extended base address at or above this is skipped.
constexpr uint32_t kIntelAddressLimit = 0x100000;

// Digit values of hexadecimal characters in either case, -1 for the others.
constexpr auto kHexValue = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                  : int8_t{-1};
  }
  return t;
}();

// The two characters at 1-based positions pos and pos+1 as one byte; false when
// the line ends before them or one is not a hexadecimal digit.
inline bool ByteAt(std::string_view s, size_t pos, uint8_t& out) {
  if (pos < 1 || pos + 1 > s.size()) return false;
  const int hi = kHexValue[static_cast<uint8_t>(s[pos - 1])];
  const int lo = kHexValue[static_cast<uint8_t>(s[pos])];
  if ((hi | lo) < 0) return false;
  out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

std::string ErrnoText(int e) {
  return std::strerror(e);
}

// Lines of a file, as the system reads them in text mode: CR LF counts as LF,
// at most 254 characters a read (a longer line comes in pieces, each a line),
// the line ends at its LF, which is removed (and, as in a C string, at a NUL).
class FileLines {
 public:
  explicit FileLines(std::FILE* f) : f_(f) {}

  bool Next(std::string_view& line) {
    size_t n = 0;
    while (n < kMaxLine) {
      int c = getc_unlocked(f_);
      if (c == EOF) break;
      if (c == '\r') {
        const int d = getc_unlocked(f_);
        if (d == '\n') {
          c = '\n';
        } else if (d != EOF) {
          ungetc(d, f_);
        }
      }
      buf_[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    if (n == 0) {
      failed_ = std::ferror(f_) != 0;
      if (failed_) errno_ = errno;
      return false;
    }
    size_t len = 0;
    while (len < n && buf_[len] != '\n' && buf_[len] != '\0') ++len;
    line = std::string_view(buf_, len);
    return true;
  }
  bool Failed() const { return failed_; }
  int Errno() const { return errno_; }

 private:
  std::FILE* f_;
  char buf_[kMaxLine + 1];
  bool failed_ = false;
  int errno_ = 0;
};

// Lines of a text in memory, by the rules for the package entry: characters up
// to LF, NUL or 254 of them; the text ends at its end, at a read that meets NUL
// first, and at a read that meets a bare LF first; CR and LF end the line's text.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : t_(text) {}

  bool Next(std::string_view& line) {
    if (pos_ >= t_.size()) return false;
    if (t_[pos_] == '\0' || t_[pos_] == '\n') {
      pos_ = t_.size();
      return false;
    }
    const size_t start = pos_;
    size_t n = 0;
    while (n < kMaxLine && pos_ < t_.size()) {
      const char c = t_[pos_];
      if (c == '\0') break;
      ++pos_;
      ++n;
      if (c == '\n') break;
    }
    size_t len = 0;
    while (len < n && t_[start + len] != '\r' && t_[start + len] != '\n') ++len;
    line = t_.substr(start, len);
    return true;
  }
  bool Failed() const { return false; }
  int Errno() const { return 0; }

 private:
  std::string_view t_;
  size_t pos_ = 0;
};

enum class Step { kMore, kDone, kFail };

// State that lives from the first line to the last.
struct ParseState {
  explicit ParseState(THexFile& image) : img(image) {}

  THexFile& img;
  int line = 0;
  uint64_t base = 0;     // Intel: extended base address
  bool segment = false;  // Intel: false linear, true segment addressing
  uint32_t counter = 0;  // S-records: data records since the last S0
  HexResult result;
};

Step Fail(ParseState& st, HexStatus status, int column, std::string reason) {
  st.result.status = status;
  st.result.line = st.line;
  st.result.column = column;
  st.result.reason = std::move(reason);
  return Step::kFail;
}

// A field of `width` characters at `column` that does not convert.
Step Syntax(ParseState& st, size_t column, size_t width, std::string_view s, std::string what) {
  std::string reason = std::move(what);
  reason +=
      column + width - 1 > s.size() ? " cut off by the end of the line" : " is not hexadecimal";
  return Fail(st, HexStatus::kSyntax, static_cast<int>(column), std::move(reason));
}

Step Finish(ParseState& st) {
  THexFile& img = st.img;
  const size_t n = std::min<size_t>(img.imageStart, img.data.size());
  std::fill_n(img.data.begin(), n, uint8_t{0xFF});
  return Step::kDone;
}

// Stores one data byte; false (with the failure set) when the address is
// outside the image.
bool Store(ParseState& st, uint64_t address, uint8_t b) {
  THexFile& img = st.img;
  if (address >= img.size || address >= img.data.size()) {
    Fail(st, HexStatus::kAddressOverflow, 0,
         Format("address 0x%llX, image size 0x%X", static_cast<unsigned long long>(address),
                static_cast<unsigned>(img.size)));
    return false;
  }
  img.data[address] = b;
  return true;
}

Step IntelLine(ParseState& st, std::string_view s) {
  if (s.empty() || s[0] != ':') {
    return Fail(st, HexStatus::kSyntax, 1, "record does not start with ':'");
  }
  uint8_t count, offHi, offLo, type;
  if (!ByteAt(s, 2, count)) return Syntax(st, 2, 2, s, "byte count");
  if (!ByteAt(s, 4, offHi) || !ByteAt(s, 6, offLo)) return Syntax(st, 4, 4, s, "offset");
  if (!ByteAt(s, 8, type)) return Syntax(st, 8, 2, s, "record type");
  uint8_t d[256];
  unsigned sum = count + offHi + offLo + type;
  for (unsigned i = 0; i < count; ++i) {
    const size_t pos = 10 + 2 * i;
    if (!ByteAt(s, pos, d[i])) {
      return Syntax(st, pos, 2, s, Format("data byte %u", i + 1));
    }
    sum += d[i];
  }
  uint8_t check;
  const size_t checkPos = 10 + 2 * size_t{count};
  if (!ByteAt(s, checkPos, check)) return Syntax(st, checkPos, 2, s, "checksum");
  sum += check;
  if ((sum & 0xFF) != 0) {
    return Fail(st, HexStatus::kChecksum, 0,
                Format("record sum 0x%02X, checksum byte should be 0x%02X", sum & 0xFF,
                       (check - sum) & 0xFF));
  }
  const unsigned offset = offHi * 256u + offLo;
  switch (type) {
    case 0x00: {
      if (st.base >= st.img.addressLimit) return Step::kMore;
      for (unsigned i = 0; i < count; ++i) {
        const uint64_t a = st.segment ? st.base + ((offset + i) & 0xFFFF) : st.base + offset + i;
        if (!Store(st, a, d[i])) return Step::kFail;
      }
      return Step::kMore;
    }
    case 0x01:
      return Finish(st);
    case 0x02:
    case 0x04:
      // The base comes from two data bytes; without them there is no base to
      // trust, and guessing one would put the data at the wrong address.
      if (count < 2) {
        return Fail(st, HexStatus::kSyntax, 2, "an address record needs 2 data bytes");
      }
      st.segment = type == 0x02;
      st.base = (d[0] * 256u + d[1]) * uint64_t{type == 0x02 ? 16u : 65536u};
      return Step::kMore;
    case 0x03:
      return Step::kMore;
    default:
      return Fail(st, HexStatus::kUnknownRecType, 0, Format("record type %02X", type));
  }
}

Step SrecLine(ParseState& st, std::string_view s) {
  // A line that does not start with 'S' is not a record, whatever follows.
  if (s.empty() || s[0] != 'S') {
    return Fail(st, HexStatus::kSyntax, 1, "record does not start with 'S'");
  }
  if (s.size() < 2) return Fail(st, HexStatus::kSyntax, 2, "S type digit missing (the line ends)");
  const char t = s[1];
  size_t addrBytes;
  switch (t) {
    case '0':
    case '1':
    case '5':
    case '9':
      addrBytes = 2;
      break;
    case '2':
    case '8':
      addrBytes = 3;
      break;
    case '3':
    case '7':
      addrBytes = 4;
      break;
    default:
      return Fail(st, HexStatus::kSyntax, 2, "S type digit not accepted");
  }
  uint8_t count;
  if (!ByteAt(s, 3, count)) return Syntax(st, 3, 2, s, "byte count");
  if (count < addrBytes + 1) {
    return Fail(st, HexStatus::kSyntax, 3,
                Format("byte count %u leaves no room for the address and checksum", count));
  }
  unsigned sum = count;
  uint32_t address = 0;
  for (size_t j = 0; j < addrBytes; ++j) {
    uint8_t b;
    if (!ByteAt(s, 5 + 2 * j, b)) return Syntax(st, 5, 2 * addrBytes, s, "address");
    address = address << 8 | b;
    sum += b;
  }
  const size_t dataCount = count - addrBytes - 1;
  const size_t dataPos = 5 + 2 * addrBytes;
  uint8_t d[256];
  for (size_t i = 0; i < dataCount; ++i) {
    if (!ByteAt(s, dataPos + 2 * i, d[i])) {
      return Syntax(st, dataPos + 2 * i, 2, s, Format("data byte %zu", i + 1));
    }
    sum += d[i];
  }
  uint8_t check;
  const size_t checkPos = dataPos + 2 * dataCount;
  if (!ByteAt(s, checkPos, check)) return Syntax(st, checkPos, 2, s, "checksum");
  sum += check;
  if ((sum & 0xFF) != 0xFF) {
    return Fail(st, HexStatus::kChecksum, 0,
                Format("record sum 0x%02X, checksum byte should be 0x%02X", sum & 0xFF,
                       (check + 0xFF - sum) & 0xFF));
  }
  switch (t) {
    case '0':
      st.img.headerText.assign(reinterpret_cast<const char*>(d), dataCount);
      st.counter = 0;
      return Step::kMore;
    case '1':
    case '2':
    case '3':
      ++st.counter;
      for (size_t i = 0; i < dataCount; ++i) {
        if (!Store(st, uint64_t{address} + i, d[i])) return Step::kFail;
      }
      return Step::kMore;
    case '5':
      // A count that does not match means records were lost or added: the
      // file is wrong at the count field.
      if (address != st.counter) {
        return Fail(st, HexStatus::kSyntax, 5,
                    Format("S5 record count %u, but %u data records since the last S0", address,
                           st.counter));
      }
      return Step::kMore;
    default:  // 7, 8, 9
      return Finish(st);
  }
}

Step ParseLine(ParseState& st, std::string_view s) {
  THexFile& img = st.img;
  if (img.format == 0) {
    if (!s.empty() && s[0] == ':') {
      img.format = 1;
      img.addressLimit = kIntelAddressLimit;
    } else if (!s.empty() && s[0] == 'S') {
      img.format = 2;
    } else {
      return Step::kMore;
    }
  }
  return img.format == 1 ? IntelLine(st, s) : SrecLine(st, s);
}

char* AppendHexByte(char* p, uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  *p++ = kDigits[b >> 4];
  *p++ = kDigits[b & 15];
  return p;
}

// One Intel record: ':' count offset type data checksum CR LF.
void AppendRecord(std::string& out, uint8_t type, uint16_t offset, const uint8_t* d, size_t n) {
  char line[1 + 2 * (4 + 255 + 1) + 2];
  char* p = line;
  *p++ = ':';
  unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFF) + type;
  p = AppendHexByte(p, static_cast<uint8_t>(n));
  p = AppendHexByte(p, static_cast<uint8_t>(offset >> 8));
  p = AppendHexByte(p, static_cast<uint8_t>(offset));
  p = AppendHexByte(p, type);
  for (size_t i = 0; i < n; ++i) {
    p = AppendHexByte(p, d[i]);
    sum += d[i];
  }
  p = AppendHexByte(p, static_cast<uint8_t>(-sum));
  *p++ = '\r';
  *p++ = '\n';
  out.append(line, p);
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string HexSystemText(const HexResult& r) {
  switch (r.status) {
    case HexStatus::kOk:
      return "";
    case HexStatus::kCantOpen:
      return "LoadHex: Can't open file !";
    case HexStatus::kNoMemory:
      return "LoadHex: Not enought memory !";
    case HexStatus::kFailAccess:
      return "LoadHex: Fail access to file !";
    case HexStatus::kUnexpectedEnd:
      return "LoadHex: Unexpected end of file !";
    case HexStatus::kAddressOverflow:
      return Format("LoadHex: Address space overflow (line:%i) !", r.line);
    case HexStatus::kChecksum:
      return Format("LoadHex: Checksum error (line:%i) !", r.line);
    case HexStatus::kUnknownRecType:
      return Format("LoadHex: Unknown rectype (line:%i) !", r.line);
    case HexStatus::kSyntax:
      return Format("LoadHex: Error in file (line:%i, char:%i) !", r.line, r.column);
    case HexStatus::kPageNoMemory:
      return "LoadHex: PageHex - Not enought memory !";
    case HexStatus::kPageEmpty:
      return "LoadHex: PageHex - Empty hex file !";
    case HexStatus::kCantCreate:
      return "StoreHex: Can't create file !";
    case HexStatus::kWriteError:
      return "StoreHex: error writing to hex file !";
  }
  return "";
}

THexFile::THexFile(uint32_t n) {
  AllocHex(n);
}

int THexFile::AllocHex(uint32_t n) {
  std::vector<uint8_t>().swap(data);
  imageStart = 0;
  size = 0;
  try {
    data.assign(n, 0xFF);
  } catch (const std::exception&) {
    std::vector<uint8_t>().swap(data);
    return 1;
  }
  size = n;
  return 0;
}

template <class Reader>
HexResult THexFile::Parse(Reader& reader) {
  HexResult r;
  if (data.empty() || data.size() < size) {
    r.status = HexStatus::kNoMemory;
    r.reason = "no image buffer";
    return r;
  }
  std::fill(data.begin(), data.end(), uint8_t{0xFF});
  format = 0;
  ParseState st(*this);
  std::string_view line;
  while (reader.Next(line)) {
    ++st.line;
    const Step step = ParseLine(st, line);
    if (step == Step::kDone) return r;
    if (step == Step::kFail) return std::move(st.result);
  }
  r.line = st.line;
  if (reader.Failed()) {
    r.status = HexStatus::kFailAccess;
    r.reason = Format("reading after line %d: %s", st.line, ErrnoText(reader.Errno()).c_str());
  } else {
    r.status = HexStatus::kUnexpectedEnd;
    r.reason = Format("no end record in %d lines", st.line);
  }
  return r;
}

int THexFile::SetError(const HexResult& r, std::string_view source) {
  hexError = HexSystemText(r);
  std::string detail(source);
  if (!r.reason.empty()) {
    if (!detail.empty()) detail += ": ";
    detail += r.reason;
  }
  if (!detail.empty()) {
    hexError += " (";
    hexError += detail;
    hexError += ")";
  }
  return 1;
}

HexResult THexFile::ParseHex(std::FILE* stream) {
  HexResult r;
  if (stream == nullptr) {
    r.status = HexStatus::kFailAccess;
    r.reason = "no stream";
  } else if (data.empty()) {
    r.status = HexStatus::kNoMemory;
    r.reason = "no image buffer";
  } else if (std::fseek(stream, 0, SEEK_SET) != 0) {
    r.status = HexStatus::kFailAccess;
    r.reason = "rewinding: " + ErrnoText(errno);
  } else {
    std::clearerr(stream);
    FileLines lines(stream);
    r = Parse(lines);
  }
  if (!r.Ok()) SetError(r, {});
  return r;
}

HexResult THexFile::ParseHexText(std::string_view text) {
  TextLines lines(text);
  HexResult r = Parse(lines);
  if (!r.Ok()) SetError(r, {});
  return r;
}

int THexFile::FinishLoad(const HexResult& r, std::string_view source) {
  if (!r.Ok()) return SetError(r, source);
  const int used = PageHex(16);
  if (used <= 0) {
    HexResult page;
    page.status = used == 0 ? HexStatus::kPageEmpty : HexStatus::kPageNoMemory;
    return SetError(page, source);
  }
  hexError.clear();
  return 0;
}

int THexFile::LoadHex(const std::string& path) {
  if (runMode.load() != 0) {
    // A special updater loads the firmware it carries, whatever the path says.
    std::optional<std::vector<uint8_t>> text =
        ownPackage.Extract(packagedFirmwareDir, packagedFirmware);
    if (!text) {
      HexResult r;
      r.status = HexStatus::kNoMemory;
      r.reason = "the program's package holds no firmware entry of that name";
      return SetError(r, packagedFirmware);
    }
    return LoadHexText(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                       packagedFirmware);
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    HexResult r;
    r.status = HexStatus::kCantOpen;
    r.reason = ErrnoText(errno);
    return SetError(r, path);
  }
  const HexResult r = ParseHex(f);
  std::fclose(f);
  return FinishLoad(r, path);
}

int THexFile::LoadHexText(std::string_view text, std::string_view sourceName) {
  return FinishLoad(ParseHexText(text), sourceName);
}

int THexFile::PageHex(int newPageSize) {
  if (newPageSize <= 0) return -1;
  const size_t p = static_cast<size_t>(newPageSize);
  const size_t count = (size_t{size} + p - 1) / p;
  pageSize = newPageSize;
  try {
    pageUsed.assign(count, 0);
  } catch (const std::exception&) {
    std::vector<uint8_t>().swap(pageUsed);
    pageCount = 0;
    usedPages = 0;
    return -1;
  }
  pageCount = static_cast<int>(count);
  const size_t n = std::min<size_t>(size, data.size());
  int used = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t begin = std::min(k * p, n);
    const size_t end = std::min(begin + p, n);
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = data.begin() + static_cast<std::ptrdiff_t>(end);
    if (std::find_if(first, last, [](uint8_t b) { return b != 0xFF; }) != last) {
      pageUsed[k] = 1;
      ++used;
    }
  }
  usedPages = used;
  return used;
}

std::string THexFile::HexText() const {
  std::string out;
  const size_t n = std::min<size_t>(size, data.size());
  const uint8_t* d = data.data();
  const size_t blocks = (n + 15) / 16;
  auto blockUsed = [&](size_t k) {
    const size_t begin = 16 * k;
    const size_t end = std::min(begin + 16, n);
    for (size_t a = begin; a < end; ++a) {
      if (d[a] != 0xFF) return true;
    }
    return false;
  };
  out.reserve(64);

  bool haveSegment = false;
  size_t segmentBase = 0;
  bool haveLinear = false;
  size_t linearBase = 0;
  bool prevUsed = false;
  bool used = blocks > 0 && blockUsed(0);
  for (size_t k = 0; k < blocks; ++k) {
    const bool nextUsed = k + 1 < blocks && blockUsed(k + 1);
    if (!used) {
      prevUsed = false;
      used = nextUsed;
      continue;
    }
    const size_t blockStart = 16 * k;
    const size_t blockEnd = std::min(blockStart + 16, n);  // exclusive
    size_t first = 0;
    if (k != 0 && !prevUsed) {
      while (d[blockStart + first] == 0xFF) ++first;
    }
    size_t last;
    if (nextUsed && blockStart + 16 < n) {
      last = 15;
    } else {
      last = blockEnd - blockStart - 1;
      while (d[blockStart + last] == 0xFF) --last;
    }
    last = std::min(last, n - 1 - blockStart);
    const size_t start = blockStart + first;
    const size_t end = blockStart + last;  // inclusive
    size_t offset;
    if (end < kIntelAddressLimit) {
      if (!haveSegment || end > segmentBase + 0xFFFF) {
        segmentBase = start & 0xFFFF0;
        const uint8_t seg[2] = {static_cast<uint8_t>(segmentBase >> 12),
                                static_cast<uint8_t>(segmentBase >> 4)};
        AppendRecord(out, 0x02, 0, seg, 2);
        haveSegment = true;
      }
      offset = start - segmentBase;
    } else {
      // Above what segment records reach: extended linear address records.
      if (!haveLinear || (start & ~size_t{0xFFFF}) != linearBase) {
        linearBase = start & ~size_t{0xFFFF};
        const uint8_t upper[2] = {static_cast<uint8_t>(linearBase >> 24),
                                  static_cast<uint8_t>(linearBase >> 16)};
        AppendRecord(out, 0x04, 0, upper, 2);
        haveLinear = true;
      }
      offset = start - linearBase;
    }
    AppendRecord(out, 0x00, static_cast<uint16_t>(offset), d + start, end - start + 1);
    prevUsed = true;
    used = nextUsed;
  }
  out += ":00000001FF\r\n";
  return out;
}

int THexFile::StoreHex(const std::string& path) {
  auto fail = [&](HexStatus status, std::string reason) {
    HexResult r;
    r.status = status;
    r.reason = std::move(reason);
    return SetError(r, path);
  };

  // Write beside the file the name finally leads to, so that renaming over a
  // symbolic link replaces its target, not the link.
  std::string target = path;
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  struct stat targetStat;
  const bool targetExists = ::stat(target.c_str(), &targetStat) == 0;

  std::string text;
  try {
    text = HexText();
  } catch (const std::exception&) {
    return fail(HexStatus::kWriteError, "not enough memory for the text");
  }

  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = Format("%s.%s.%08x.tmp", dir.c_str(), base.c_str(), static_cast<unsigned>(rd()));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(HexStatus::kCantCreate, ErrnoText(errno));
  if (targetExists) {
    (void)::fchmod(fd, targetStat.st_mode & 07777);
  }

  if (!WriteAll(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(HexStatus::kWriteError, ErrnoText(e));
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(HexStatus::kWriteError, ErrnoText(e));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(HexStatus::kCantCreate, "replacing it: " + ErrnoText(e));
  }
  // Make the rename itself durable; a failure here does not undo the store.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  hexError.clear();
  return 0;
}

}  // namespace sparvane
