/*
 * XDG_CONFIG_HOME counts only when it is an absolute path; otherwise HOME, or the current folder
 * when HOME is unset or empty, gets .config/sparvane.
 */
#include "base/config_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace sparvane {

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/sparvane";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/sparvane";
}

int EnsureConfigDir() {
  std::error_code ec;
  std::filesystem::create_directories(ConfigDir(), ec);
  return ec ? -1 : 0;
}

}  // namespace sparvane
