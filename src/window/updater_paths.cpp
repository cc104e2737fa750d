#include "window/updater_paths.h"

namespace sparvane {

namespace {

size_t NameStart(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? 0 : sep + 1;
}

struct OutputRule {
  const char* find;
  const char* suffix;
};

constexpr const char* kPlainSuffix = "_uploader.exe";

// clang-format off
constexpr OutputRule kOutputRules[] = {
  {"_HW1.mot", "_Al_box_uploader.exe"},
  {"_HW2.mot", "_plastic_box_uploader.exe"},
  {".hex",     kPlainSuffix},
  {".mot",     kPlainSuffix},
};
// clang-format on

}  // namespace

SplitPathResult SplitPath(const std::string& path) {
  const size_t at = NameStart(path);
  SplitPathResult r{path.substr(0, at == 0 ? 0 : at - 1), path.substr(at)};
  if (!r.name.empty() && r.name.back() == '.') r.name.pop_back();
  if (r.dir.empty()) r.dir = "\\";
  return r;
}

std::string UpdaterOutputPath(const std::string& firmwarePath) {
  // Only the name is searched: a folder such as fw.hex.d/ must not pull the
  // updater out of the firmware's folder.
  const size_t name = NameStart(firmwarePath);
  for (const OutputRule& rule : kOutputRules) {
    const size_t at = firmwarePath.find(rule.find, name);
    if (at != std::string::npos) return firmwarePath.substr(0, at) + rule.suffix;
  }
  return firmwarePath + kPlainSuffix;
}

}  // namespace sparvane
