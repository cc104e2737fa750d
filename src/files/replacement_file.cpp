/*
 * Writes a new version of a file through a temporary file created exclusively beside its resolved
 * path. The caller writes through fd(), and Commit flushes, closes and renames the temporary file
 * over the target. When there is no successful Commit, the destructor removes the temporary file.
 */
#include "files/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sparvane {

namespace {

std::atomic<unsigned> tempCounter{0};

void FsyncFolderOf(const std::string& file) {
  size_t cut = file.rfind('/');
  std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : file.substr(0, cut);
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, std::optional<mode_t> mode)
    : target_(target) {
  if (char* real = realpath(target.c_str(), nullptr)) {
    target_ = real;
    std::free(real);
  }
  // Names take the form target.tmp.<pid>.<counter>. A name that is already taken is retried with
  // the next counter, up to 100 times; any other open error stops the loop at once.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = target_ + ".tmp." + std::to_string(getpid()) + "." + std::to_string(tempCounter++);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    return;
  }
  if (mode && fchmod(fd_, *mode & 07777) != 0) {
    close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    temp_.clear();
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

int ReplacementFile::Commit() {
  if (fd_ < 0) return -1;
  bool ok = fsync(fd_) == 0;
  ok = close(fd_) == 0 && ok;
  fd_ = -1;
  // After a failed fsync, close or rename, temp_ stays set, so the destructor removes the
  // temporary file.
  if (!ok || rename(temp_.c_str(), target_.c_str()) != 0) return -1;
  temp_.clear();
  // Syncing the folder puts the rename itself on the disk.
  FsyncFolderOf(target_);
  return 0;
}

}  // namespace sparvane
