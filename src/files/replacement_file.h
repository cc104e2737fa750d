// A new version of a file, written beside it and renamed over it once complete,
// so that an interruption leaves either the old or the new file whole.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace sparvane {

class ReplacementFile {
 public:
  // Creates the temporary file in the folder of `target` (of the file a
  // symbolic link names). `mode`: its permission bits; none = 0666 less the umask.
  explicit ReplacementFile(const std::string& target, std::optional<mode_t> mode = std::nullopt);
  ~ReplacementFile();  // removes the temporary file unless committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // -1 when the temporary file could not be created.
  int fd() const { return fd_; }
  // Flushes the new file to the disk and renames it over the target: 0 or -1.
  int Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace sparvane
