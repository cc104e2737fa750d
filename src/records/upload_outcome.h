// How an upload attempt ended, as a programming record keeps it: a short text
// that stays the same across versions, because plants query and script on it.
// The one table of kinds and texts lives in upload_outcome.cpp.
#pragma once

#include <string_view>

#include "channel/job_outcome.h"

namespace sparvane {

enum class UploadOutcome {
  kOk,             // uploaded
  kRefused,        // a safeguard refused the unit or the file; nothing written
  kDeclined,       // the operator answered No (or nobody could be asked)
  kCommunication,  // the unit stopped answering, or the port vanished
  kVerify,         // the flash read back differs from the file
  kBootloader,     // the unit's bootloader differs from the reference images
  kFile,           // the firmware file could not be read or parsed
  kStopped,        // stopped by the operator (Ctrl-C, closing the window)
};

// "ok", "refused", "declined", "communication", "verify", "bootloader", "file", "stopped".
std::string_view UploadOutcomeText(UploadOutcome kind);

// The record's outcome of a finished upload job.
UploadOutcome OutcomeOfJob(FailureKind kind);

}  // namespace sparvane
