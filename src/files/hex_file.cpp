/*
 * Loads a firmware image from a file or a package entry through one path: LoadHex opens the
 * source, a line source feeds the shared parser, and FinishLoad pages the result in 16-byte pages,
 * turning any failure into hexError and hexDetail. AllocHex and ReserveHex prepare the buffer the
 * parser fills; PageHex then flags the pages that hold data. HexSystemText maps each status to the
 * operator's message.
 */
#include "files/hex_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text_format.h"
#include "files/hex_lines.h"
#include "files/ridid.h"

namespace sparvane {

namespace {

// Closes a descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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
    case HexStatus::kInterrupted:
      return "LoadHex: Interrupted !";
  }
  return "";
}

THexFile::THexFile(uint32_t n) {
  AllocHex(n);
}

int THexFile::AllocHex(uint32_t n) {
  // Swapping with an empty vector frees the old buffer before the new one is asked for, so the two
  // never need memory at the same time.
  std::vector<uint8_t>().swap(data);
  imageStart = 0;
  size = 0;
  reserved = false;
  try {
    // A failure leaves no buffer and size 0; pageUsed is not touched.
    data.assign(n, 0xFF);
  } catch (const std::exception&) {
    std::vector<uint8_t>().swap(data);
    return 1;
  }
  size = n;
  return 0;
}

int THexFile::ReserveHex(uint32_t n) {
  std::vector<uint8_t>().swap(data);
  imageStart = 0;
  size = n;
  reserved = true;
  // Address space only: the pages become memory as the data reaches them, and
  // growing never copies. Without it the buffer grows by copying.
  try {
    data.reserve(n);
  } catch (const std::exception&) {
  }
  return 0;
}

int THexFile::SetError(const HexResult& r, std::string_view source) {
  hexError = HexSystemText(r);
  hexDetail = source;
  // The detail joins source and reason with a colon, such as fw.hex: No such file or directory;
  // either may stand alone.
  if (!r.reason.empty()) {
    if (!hexDetail.empty()) hexDetail += ": ";
    hexDetail += r.reason;
  }
  return 1;
}

int THexFile::FinishLoad(const HexResult& r, std::string_view source) {
  if (!r.Ok()) return SetError(r, source);
  const int used = PageHex(16);
  // PageHex gives 0 when every byte is 0xFF and -1 when its flags cannot be allocated; each
  // becomes its own page status.
  if (used <= 0) {
    HexResult page;
    page.status = used == 0 ? HexStatus::kPageEmpty : HexStatus::kPageNoMemory;
    return SetError(page, source);
  }
  hexError.clear();
  hexDetail.clear();
  return 0;
}

FirmwareSource FirmwareSource::Packaged(std::shared_ptr<CRidid> package, std::string dir,
                                        std::string entry) {
  FirmwareSource s(std::move(entry));
  s.package = std::move(package);
  s.dir = std::move(dir);
  s.packaged = true;
  return s;
}

int THexFile::LoadHex(const FirmwareSource& source, const HexStop& stop) {
  if (source.packaged) {
    std::optional<std::vector<uint8_t>> text;
    // A source without a package leaves text empty, which fails like a missing entry.
    if (source.package) text = source.package->Extract(source.dir, source.name);
    if (!text) {
      HexResult r;
      r.status = HexStatus::kNoMemory;
      r.reason = "the program's package holds no firmware entry of that name";
      return SetError(r, source.name);
    }
    return LoadHexText(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                       source.name);
  }
  const std::string& path = source.name;
  // Without O_NONBLOCK the open of a FIFO would wait for a writer, unstoppably.
  const ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st;
  HexResult r;
  if (fd.get() < 0) {
    r.status = HexStatus::kCantOpen;
    r.reason = std::strerror(errno);
  } else if (fstat(fd.get(), &st) != 0) {
    r.status = HexStatus::kFailAccess;
    r.reason = std::strerror(errno);
  } else {
    // S_ISREG tells the line source whether the input is a regular file; a FIFO or a device is the
    // case the header limits to kMaxStreamText.
    DescriptorLines lines(fd.get(), S_ISREG(st.st_mode), stop);
    r = ParseFrom(lines);
  }
  return FinishLoad(r, path);
}

int THexFile::LoadHexText(std::string_view text, std::string_view sourceName) {
  TextLines lines(text);
  return FinishLoad(ParseFrom(lines), sourceName);
}

int THexFile::PageHex(int newPageSize) {
  // A page size below 1 returns before any state changes, so pageSize and the flags stay as they
  // were.
  if (newPageSize <= 0) return -1;
  const size_t p = static_cast<size_t>(newPageSize);
  // Rounds up: size 100 with 16-byte pages gives 7 pages, the last holding 4 bytes.
  const size_t count = (size_t{size} + p - 1) / p;
  const size_t n = std::min<size_t>(size, data.size());
  // A reserved image flags only the pages its data reaches.
  const size_t flags = reserved ? (n + p - 1) / p : count;
  pageSize = newPageSize;
  try {
    pageUsed.assign(flags, 0);
  } catch (const std::exception&) {
    std::vector<uint8_t>().swap(pageUsed);
    pageCount = 0;
    usedPages = 0;
    return -1;
  }
  pageCount = static_cast<int>(count);
  int used = 0;
  const uint8_t* d = data.data();
  for (size_t k = 0; k < flags; ++k) {
    // Both ends are clamped to n, so the last partial page reads no further than the data.
    const size_t begin = std::min(k * p, n);
    const size_t end = std::min(begin + p, n);
    if (std::find_if(d + begin, d + end, [](uint8_t b) { return b != 0xFF; }) != d + end) {
      pageUsed[k] = 1;
      ++used;
    }
  }
  usedPages = used;
  return used;
}

}  // namespace sparvane
