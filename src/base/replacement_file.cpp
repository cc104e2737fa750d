#include "base/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace sparvane {

namespace {

std::atomic<unsigned> tempCounter{0};

// Symbolic links the kernel follows at most; more is a loop.
constexpr int kMaxLinks = 40;
// The temporary name holds at most this much of the target's name, so that it
// stays a valid name when the target's is near the limit.
constexpr size_t kMaxBaseInTemp = NAME_MAX - 32;

std::string FolderOf(const std::string& file) {
  const size_t cut = file.rfind('/');
  return cut == std::string::npos ? "." : cut == 0 ? "/" : file.substr(0, cut);
}

std::string NameOf(const std::string& file) {
  const size_t cut = file.rfind('/');
  return cut == std::string::npos ? file : file.substr(cut + 1);
}

// A link of /proc or /dev/fd names an open descriptor (/dev/stdout leads to
// one): what it reaches may be a pipe that has no name to rename over.
bool IsDescriptorLink(const std::string& path) {
  return path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0;
}

// Follows symbolic links to the name that finally holds the file, even when
// that does not exist yet. `descriptor` is set when a link names a descriptor.
std::string FollowLinks(std::string path, bool& descriptor) {
  descriptor = false;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (IsDescriptorLink(path)) {
      descriptor = true;
      break;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0) break;
    link.resize(static_cast<size_t>(n));
    path = link[0] == '/' ? link : FolderOf(path) + "/" + link;
  }
  return path;
}

void FsyncFolderOf(const std::string& file) {
  const int d = open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, std::optional<mode_t> mode) {
  bool descriptor = false;
  target_ = FollowLinks(target, descriptor);
  struct stat st;
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    Fail(EISDIR);
    return;
  }
  if (descriptor || (exists && !S_ISREG(st.st_mode))) {
    inPlace_ = true;
    const int truncate = exists && S_ISREG(st.st_mode) ? O_TRUNC : 0;
    do {
      fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) Fail(errno);
    return;
  }
  if (exists) {
    // The rename would pass over what the file's own permissions forbid.
    const int probe = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
      Fail(errno);
      return;
    }
    close(probe);
  }
  const std::string stem =
      FolderOf(target_) + "/" + NameOf(target_).substr(0, kMaxBaseInTemp) + ".tmp.";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = stem + std::to_string(getpid()) + "." + std::to_string(tempCounter++);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    Fail(errno);
    return;
  }
  if (!mode && exists) mode = st.st_mode;
  // The old file's owner where we may (EPERM otherwise).
  if ((mode && fchmod(fd_, *mode & 07777) != 0) ||
      (exists && fchown(fd_, st.st_uid, st.st_gid) != 0 && errno != EPERM)) {
    Fail(errno);
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

int ReplacementFile::Fail(int e) {
  error_ = e;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  return -1;
}

int ReplacementFile::Write(const void* p, size_t n) {
  if (fd_ < 0) return -1;
  const char* at = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = write(fd_, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fail(w < 0 ? errno : EIO);
    at += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int ReplacementFile::Commit() {
  if (fd_ < 0) return -1;
  // A pipe or a terminal has nothing to flush to a disk.
  if (fsync(fd_) != 0 && !(inPlace_ && (errno == EINVAL || errno == EROFS))) return Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) return Fail(errno);
  if (inPlace_) return 0;
  if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail(errno);
  temp_.clear();
  FsyncFolderOf(target_);
  return 0;
}

}  // namespace sparvane
