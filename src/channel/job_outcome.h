// What a finished job came to and what the worker is doing, as codes for the
// front ends: the window's colours, the automatic mode and the command line's
// exit codes decide on these, never on the texts meant for people.
#pragma once

#include <cstdint>

namespace sparvane {

// Why a job failed; set where it fails, next to its errorText.
enum class FailureKind : uint8_t {
  kNone,           // the job ended well
  kCommunication,  // the unit stopped answering, answered wrongly, or the link was lost
  kFile,           // a file could not be opened, read, parsed or written
  kVerify,         // the flash read back differs from the image, also after a second upload
  kBootloader,     // the unit's bootloader differs from the reference images
  kInterrupted,    // a stop ended the job
};

// What the worker does, or did last.
enum class WorkerPhase : uint8_t {
  kLookingForUnit,  // the link is down: waiting for the unit to announce itself
  kLinked,          // the link came up; no job has run on it since
  kRunning,         // a job runs: jobCode and jobStep say which job and which step
  kDone,            // the last job ended well
  kFailed,          // the last job failed: failureKind says why
};

}  // namespace sparvane
