/*
 * Carries out the updater's disk steps with POSIX calls. CreateBeside makes a uniquely named file
 * in the output's folder, and WriteCopy fills it. WritePackage hands over to CRidid::Write, and
 * Publish syncs the file and renames it onto the final name. Remove deletes what is left after a
 * failure. A failing step returns with errno kept from the call that failed.
 */
#include "window/updater_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "files/ridid.h"

namespace sparvane {

namespace {

std::string FolderOf(const std::string& file) {
  const size_t cut = file.rfind('/');
  // "a" gives ".", "/a" gives "/", and "d/a" gives "d".
  return cut == std::string::npos ? "." : cut == 0 ? "/" : file.substr(0, cut);
}

// Keeps errno of the failure across the close.
bool CloseKeepingError(int fd, bool ok) {
  const int e = errno;
  // When the step already failed, its errno is restored over any set by close. When only close
  // fails, the result is false with close's errno.
  if (close(fd) != 0 && ok) return false;
  errno = e;
  return ok;
}

}  // namespace

std::string UpdaterFiles::CreateBeside(const std::string& output, mode_t mode) {
  // Room for the suffix when the output's name is near the limit.
  const size_t cut = output.rfind('/') + 1;
  // The name is shortened so the 11-character ".tmp.XXXXXX" suffix still fits within NAME_MAX.
  const size_t keep = std::min<size_t>(output.size() - cut, NAME_MAX - 16);
  std::string path = output.substr(0, cut + keep) + ".tmp.XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return "";
  // fchmod runs as an argument, before the close. If it fails, the new file is unlinked.
  if (!CloseKeepingError(fd, fchmod(fd, mode & 0777) == 0)) {
    const int e = errno;
    unlink(path.c_str());
    errno = e;
    return "";
  }
  return path;
}

bool UpdaterFiles::WriteCopy(const std::string& path, const uint8_t* bytes, size_t n) {
  // Without O_CREAT the file must already exist, as made by CreateBeside.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  while (n > 0) {
    const ssize_t w = write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes becomes EIO, so callers still get a meaningful errno.
      if (w == 0) errno = EIO;
      return CloseKeepingError(fd, false);
    }
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return CloseKeepingError(fd, true);
}

int UpdaterFiles::WritePackage(CRidid& package) {
  return package.Write();
}

bool UpdaterFiles::Publish(const std::string& from, const std::string& to) {
  const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  // The data reaches the disk before the name appears.
  if (fd < 0 || !CloseKeepingError(fd, fsync(fd) == 0)) return false;
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  const int dir = open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Syncing the folder makes the rename itself durable. Its failure is ignored, and Publish
    // still returns true.
    fsync(dir);
    close(dir);
  }
  return true;
}

void UpdaterFiles::Remove(const std::string& path) {
  unlink(path.c_str());
}

}  // namespace sparvane
