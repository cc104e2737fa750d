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

// The jobs' own failure messages that mean a file, not the unit, failed.
constexpr const char* kFileMessages[] = {
    "HEX lodaing - failed...",
    "Storing HEX file - storing failed...",
    "Storing BIN file - storing failed...",
    "Loading BIN file - failed...",
};

}  // namespace

const char* ExitCodeName(int code) {
  for (const CodeRow& row : kCodes) {
    if (row.code == code) return row.name;
  }
  return "unknown";
}

std::string ExitCodeTable() {
  std::string text = "Exit codes:\n";
  for (const CodeRow& row : kCodes) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-4d %s\n", row.code, row.meaning);
    text += line;
  }
  return text;
}

int ExitCodeOfJob(int jobResult, const std::string& errorText) {
  if (jobResult == 0) return kExitOk;
  if (errorText == "BOOTLOADER verify FAIL") return kExitBootloader;
  if (errorText == "Verifying - doesn't match (repeatly), UNFINISHED...") return kExitVerify;
  for (const char* message : kFileMessages) {
    if (errorText == message) return kExitFile;
  }
  return kExitCommunication;
}

}  // namespace sparvane::cli
