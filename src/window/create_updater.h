// Special updater creation: a copy of the program with a package appended that
// holds one firmware file and the program's build mark. Started, the copy offers
// only that firmware. Runs on the caller's thread and blocks it while it copies.
//
// The window's ButtonSpecial and /UPLOADER_CREATE clear the status line
// (priority 100), call CreateUpdater with the running program, then show
// `box` (when set) with kUpdaterBoxCaption and kUpdaterBoxStyle, or `status` in
// green (created) or red, 0 ticks, priority 80, and on success `acceptedKeys`
// in LabelCreateList, made visible. sparvane-cli create-updater prints the same.
#pragma once

#include <string>

#include "window/updater_files.h"

namespace sparvane {

inline constexpr const char* kUpdaterBoxCaption = "Error";
// The error icon and an OK button, as the window's message boxes count styles.
inline constexpr int kUpdaterBoxStyle = 0x10;

struct UpdaterRequest {
  std::string program;    // the executable to copy: the running program's file
  std::string buildMark;  // that program's build mark (yymmddx); "" when it has none
  std::string firmware;   // the firmware file to carry
};

enum class UpdaterFailure {
  kNone,
  kRefused,  // a name lacks its mark, or no updater key accepts the firmware
  kFile,     // a file cannot be opened, read, held, loaded or written
};

struct UpdaterOutcome {
  bool created = false;
  UpdaterFailure failure = UpdaterFailure::kNone;
  std::string box;     // the message box that ended the creation; "" when none
  std::string detail;  // why a file failed, for a log or a terminal; "" when nothing to add
  std::string status;  // the status line after a creation that got as far as writing
  // After success: "0x%04x(%s) " for every updater key that accepts the firmware.
  std::string acceptedKeys;
  std::string output;  // the updater's path, once the names have passed
};

// Checks the names, loads the firmware as an image, then writes the updater
// beside the firmware file through `files`.
UpdaterOutcome CreateUpdater(const UpdaterRequest& request, UpdaterFiles& files);
UpdaterOutcome CreateUpdater(const UpdaterRequest& request);

}  // namespace sparvane
