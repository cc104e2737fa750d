// A new version of a file. A regular file (or a name that holds none yet) is
// written beside it and renamed over it once complete, so that an interruption
// leaves either the old or the new file whole; the new file keeps the old one's
// permission bits and, where we may, its owner. A symbolic link is followed to
// the file it names. Anything else the name leads to (a FIFO, a terminal,
// /dev/null, /dev/stdout and the other descriptor links) cannot be renamed over
// and is written in place. A target the user may not write is refused as an
// open for writing would refuse it.
// Self-contained (no other part of the project) so that every layer can use it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace sparvane {

class ReplacementFile {
 public:
  // `mode`: the permission bits of a new file; none = the old file's, or 0666
  // less the umask when there is none.
  explicit ReplacementFile(const std::string& target, std::optional<mode_t> mode = std::nullopt);
  ~ReplacementFile();  // removes the temporary file unless committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // -1 when the file could not be created or opened (error() says why).
  int fd() const { return fd_; }
  // The errno of the last failure, 0 before any.
  int error() const { return error_; }
  // True when the target is written in place rather than replaced.
  bool inPlace() const { return inPlace_; }

  // Writes all n bytes: 0 or -1.
  int Write(const void* p, size_t n);
  // Makes the new content final: flushes a regular file to the disk and renames
  // it over the target. 0 or -1.
  int Commit();

 private:
  int Fail(int e);

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
  bool inPlace_ = false;
};

}  // namespace sparvane
