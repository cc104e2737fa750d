// Where a special updater goes and what its firmware entry is called.
#pragma once

#include <string>

namespace sparvane {

struct SplitPathResult {
  std::string dir;   // up to the last '/' or '\'; "\" (the package's root) when there is none
  std::string name;  // behind it, without a '.' at its end
};
SplitPathResult SplitPath(const std::string& path);

// The updater's path beside the firmware file: in the file's name, "_HW1.mot"
// and the rest become "_Al_box_uploader.exe", else "_HW2.mot" and the rest
// "_plastic_box_uploader.exe", else the first ".hex" (failing that ".mot") and
// the rest "_uploader.exe"; without any, "_uploader.exe" is appended.
std::string UpdaterOutputPath(const std::string& firmwarePath);

}  // namespace sparvane
