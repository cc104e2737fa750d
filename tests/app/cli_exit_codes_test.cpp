/*
 * Checks that ExitCodeOfJob gives each FailureKind its exit-code constant and that ExitCodeName
 * gives that code's name back; a table drives both checks.
 */
#include "app/cli_exit_codes.h"

#include <gtest/gtest.h>

namespace sparvane::cli {
namespace {

TEST(CliExitCodes, EachFailureKindHasItsCode) {
  struct Case {
    FailureKind kind;
    int code;
    const char* name;
  };
  const Case cases[] = {
      {FailureKind::kNone, kExitOk, "success"},
      {FailureKind::kCommunication, kExitCommunication, "communication"},
      {FailureKind::kFile, kExitFile, "file"},
      {FailureKind::kVerify, kExitVerify, "verify"},
      {FailureKind::kBootloader, kExitBootloader, "bootloader"},
      {FailureKind::kInterrupted, kExitStopped, "stopped"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure with the row's name, so a mismatch shows which kind broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExitCodeOfJob(c.kind), c.code);
    EXPECT_STREQ(ExitCodeName(ExitCodeOfJob(c.kind)), c.name);
  }
}

}  // namespace
}  // namespace sparvane::cli
