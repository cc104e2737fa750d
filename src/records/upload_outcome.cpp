/*
 * Maps each UploadOutcome to its stored text through kKinds, and turns a finished job's
 * FailureKind into an outcome; OutcomeOfJob never yields kRefused or kDeclined.
 */
#include "records/upload_outcome.h"

namespace sparvane {
namespace {

struct KindRow {
  UploadOutcome kind;
  std::string_view text;
};

constexpr KindRow kKinds[] = {
    {UploadOutcome::kOk, "ok"},
    {UploadOutcome::kRefused, "refused"},
    {UploadOutcome::kDeclined, "declined"},
    {UploadOutcome::kCommunication, "communication"},
    {UploadOutcome::kVerify, "verify"},
    {UploadOutcome::kBootloader, "bootloader"},
    {UploadOutcome::kFile, "file"},
    {UploadOutcome::kStopped, "stopped"},
};

}  // namespace

std::string_view UploadOutcomeText(UploadOutcome kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row.text;
  }
  // A value missing from kKinds reads as unknown rather than failing.
  return "unknown";
}

UploadOutcome OutcomeOfJob(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNone:
      return UploadOutcome::kOk;
    case FailureKind::kFile:
      return UploadOutcome::kFile;
    case FailureKind::kVerify:
      return UploadOutcome::kVerify;
    case FailureKind::kBootloader:
      return UploadOutcome::kBootloader;
    case FailureKind::kInterrupted:
      return UploadOutcome::kStopped;
    case FailureKind::kCommunication:
      // kCommunication shares the final return with any FailureKind value outside the listed
      // cases.
      break;
  }
  return UploadOutcome::kCommunication;
}

}  // namespace sparvane
