/*
 * A link target that fills all PATH_MAX bytes may be cut short, so it gives "" just like a failed
 * read.
 */
#include "base/own_executable.h"

#include <unistd.h>

#include <climits>

namespace sparvane {

std::string OwnExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace sparvane
