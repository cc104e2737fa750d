// The exit codes of sparvane-cli: one per kind of outcome, stable for scripts.
#pragma once

#include <string>

#include "channel/job_outcome.h"
#include "records/upload_outcome.h"

namespace sparvane::cli {

enum ExitCode {
  kExitOk = 0,
  kExitInternal = 1,       // the worker could not be started or stopped
  kExitUsage = 2,          // bad command line or argument
  kExitPort = 3,           // the port cannot be opened
  kExitNoUnit = 4,         // no unit answered within the wait
  kExitRefused = 5,        // a check refused, or a question was declined
  kExitFile = 6,           // a file cannot be opened, read, parsed or written
  kExitCommunication = 7,  // the unit stopped answering, or the port vanished
  kExitVerify = 8,         // the flash read back differs from the file
  kExitBootloader = 9,     // the unit's bootloader differs from the reference images
  kExitStopped = 130,      // Ctrl-C (or SIGTERM) stopped the job
};

// "success", "usage", ... for machine-readable output.
const char* ExitCodeName(int code);
// The table for --help and the README.
std::string ExitCodeTable();

// The exit code of a finished job, from the kind of its failure.
int ExitCodeOfJob(FailureKind kind);
// The programming record's outcome of an upload that ended with `code`; a
// refusal and a declined question are told apart where they happen.
UploadOutcome OutcomeOfExit(int code);

}  // namespace sparvane::cli
