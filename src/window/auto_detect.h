// Automatic mode's detection: finds the newest firmware file that fits an
// identified unit in the directory of its hardware key, and says whether it is
// to be uploaded. Toolkit-free, so that the window and sparvane-cli share it.
// One object per window or port: it remembers an unreachable share until it
// goes. Not thread-safe; call it from the thread that owns the channel's head.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/device_head.h"
#include "jobs/version_stamp.h"
#include "window/firmware_directories.h"

namespace sparvane {

// What EditFile shows in automatic mode instead of a file.
inline constexpr const char* kAutoDetectRunning = "...automatic detection of actual version...";
inline constexpr const char* kAutoNotInTable = "...ignition not in automatic database...";
// printf format with the directory.
inline constexpr const char* kAutoDirNotAccessible =
    "...Directory %s not accesible, autodetection failed, reconnect network and restart "
    "application...";
inline constexpr const char* kAutoNoFile = "...not found HEX in specified dir..";
// The warning about several fitting files lists at most this many stamps.
inline constexpr int kAutoWarningStamps = 8;

// Shows the warning about several fitting files (caption kCheckCaption, OK only)
// and returns when the operator has seen it.
using AutoWarn = std::function<void(const std::string& text)>;

struct DirectorySearch {
  std::string best;                 // the file found, or one of the texts above
  std::string detectedPath;         // equals best; empty when the search did not run
  int count = 0;                    // fitting files, counted past the eight listed
  std::vector<std::string> stamps;  // "yymmddL" of the first eight, in listing order
  std::string warning;              // shown when count > 1, else empty
};

struct AutoDetection {
  bool busy = false;      // called inside a running search (its warning is open): nothing done
  bool searched = false;  // a directory was searched
  DirectoryLookup lookup = DirectoryLookup::kNotInTable;
  std::optional<std::string> editFile;  // EditFile's new text; none: EditFile keeps its text
  std::string detectedPath;             // the file found; empty when none
  VersionStamp stamp = kNoStamp;        // the found file's stamp
  bool uploadWanted = false;
  DirectorySearch search;
};

class AutoDetector {
 public:
  // `firmwareRoot`: the folder the table's directories lie in.
  explicit AutoDetector(std::string firmwareRoot);

  const std::string& FirmwareRoot() const { return root_; }
  // Set once a directory was not found; stays until the object goes.
  bool ShareUnreachable() const { return shareUnreachable_; }

  // Detection for a unit whose head is read and valid: the table row of its
  // key (and customer), the search, and the upload rule with `autoUpload`.
  // The caller marks the detection done for this identification.
  AutoDetection Detect(const DeviceHead& head, bool autoUpload, const AutoWarn& warn);

  // Searches one directory (ending in '/') for files whose names hold one of
  // `stems` (';'-separated) and end in "." + `extension`, case ignored, that fit
  // the stems and `customer`; the newest stamp wins, the first listed of equals.
  // Names are listed in byte order. Inside a running search (the warning is
  // open) it returns at once with an empty detectedPath and best.
  DirectorySearch SearchDirectory(const std::string& directory, std::string_view stems,
                                  std::string_view extension, uint8_t customer,
                                  const AutoWarn& warn);

 private:
  std::string root_;
  bool shareUnreachable_ = false;
  bool busy_ = false;
};

// The upload rule: a file with a valid stamp is uploaded when `autoUpload` is
// set, unless the unit holds stable, correct firmware whose stamp is the same
// or newer.
bool AutoUploadWanted(const VersionStamp& fileStamp, const DeviceHead& head, bool autoUpload);

// "There is more valid HEX files in directory !" with the listed stamps.
std::string AutoWarningText(const std::vector<std::string>& stamps);

// `pattern` with '*' for any run of characters, ASCII letters matched in either case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace sparvane
