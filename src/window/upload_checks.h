// What the window asks or refuses before it requests an upload: the file's name
// against the unit's hardware stems, customer letter, firmware version and the
// bootloader names, then the unit's lock and fuse state. One pure function, so
// that the window and sparvane-cli ask the same things with the same words.
#pragma once

#include <string>
#include <vector>

#include "channel/device_head.h"

namespace sparvane {

// Caption of every question and refusal.
inline constexpr const char* kCheckCaption = "Warning";

enum class CheckKind {
  kQuestion,  // Yes/No; only Yes goes on
  kRefusal,   // OK only; the upload is not made
};

enum class CheckCause {
  kBootloaderFile,
  kWrongHardware,
  kWrongCustomer,
  kOlderVersion,
  kNotLocked,
  kFuseError,
};

struct UploadCheck {
  CheckKind kind;
  CheckCause cause;
  std::string text;
};

enum class UploadMode { kNormal, kSpecialUpdater };

// The questions and refusals for uploading `file` to the unit of `head` (read,
// with a valid hardware table), in the order they are shown, as they come when
// every question is answered Yes: the list ends at its first refusal. Empty:
// upload without asking.
std::vector<UploadCheck> UploadChecks(const DeviceHead& head, const std::string& file,
                                      UploadMode mode);

// A short name of a cause for machine-readable output ("wrong_hardware", ...).
const char* CauseName(CheckCause cause);

}  // namespace sparvane
