/*
 * One table row per exit code gives its machine name and its help text; ExitCodeName and
 * ExitCodeTable scan the rows in order, while ExitCodeOfJob maps a job's failure kind to a code
 * and OutcomeOfExit maps a code to the programming record's outcome.
 */
#include "app/cli_exit_codes.h"

#include <cstdio>

namespace sparvane::cli {

namespace {

struct CodeRow {
  int code;
  const char* name;
  const char* meaning;
};

constexpr CodeRow kCodes[] = {
    {kExitOk, "success", "success"},
    {kExitInternal, "internal", "internal error: the worker could not be started or stopped"},
    {kExitUsage, "usage", "bad command line or argument"},
    {kExitPort, "port", "the port cannot be opened"},
    {kExitNoUnit, "no_unit", "no unit answered within the wait"},
    {kExitRefused, "refused", "refused by a check, or a question declined"},
    {kExitFile, "file", "file error: cannot open, read, parse or write a file"},
    {kExitCommunication, "communication", "communication failure, or the port vanished"},
    {kExitVerify, "verify", "verification mismatch: the flash differs from the file"},
    {kExitBootloader, "bootloader", "bootloader check failed"},
    {kExitStopped, "stopped", "stopped by Ctrl-C or SIGTERM"},
};

}  // namespace

const char* ExitCodeName(int code) {
  for (const CodeRow& row : kCodes) {
    // The first row with the code wins; a code with no row is "unknown".
    if (row.code == code) return row.name;
  }
  return "unknown";
}

std::string ExitCodeTable() {
  std::string text = "Exit codes:\n";
  for (const CodeRow& row : kCodes) {
    char line[160];
    // The code is left-justified in four columns, so the meanings line up from 0 through 130.
    std::snprintf(line, sizeof line, "  %-4d %s\n", row.code, row.meaning);
    text += line;
  }
  return text;
}

int ExitCodeOfJob(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNone:
      return kExitOk;
    case FailureKind::kCommunication:
      return kExitCommunication;
    case FailureKind::kFile:
      return kExitFile;
    case FailureKind::kVerify:
      return kExitVerify;
    case FailureKind::kBootloader:
      return kExitBootloader;
    case FailureKind::kInterrupted:
      return kExitStopped;
  }
  // Reached only for a value that is none of the listed kinds.
  return kExitInternal;
}

UploadOutcome OutcomeOfExit(int code) {
  switch (code) {
    case kExitOk:
      return UploadOutcome::kOk;
    case kExitRefused:
      return UploadOutcome::kRefused;
    case kExitFile:
      return UploadOutcome::kFile;
    case kExitVerify:
      return UploadOutcome::kVerify;
    case kExitBootloader:
      return UploadOutcome::kBootloader;
    case kExitStopped:
      return UploadOutcome::kStopped;
    // Internal, usage, port, no-unit and communication codes, and any unlisted one, are all
    // recorded as communication failures.
    default:
      return UploadOutcome::kCommunication;
  }
}

}  // namespace sparvane::cli
