/*
 * Maps each FailureKind to its fixed text through one table, searched from front to back.
 */
#include "records/failure_kind.h"

namespace sparvane {
namespace {

struct KindRow {
  FailureKind kind;
  std::string_view text;
};

constexpr KindRow kKinds[] = {
    {FailureKind::kOk, "ok"},
    {FailureKind::kRefused, "refused"},
    {FailureKind::kDeclined, "declined"},
    {FailureKind::kCommunication, "communication"},
    {FailureKind::kVerify, "verify"},
    {FailureKind::kBootloader, "bootloader"},
    {FailureKind::kFile, "file"},
    {FailureKind::kStopped, "stopped"},
};

}  // namespace

std::string_view FailureKindText(FailureKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row.text;
  }
  // Reached only for a value that has no row in kKinds.
  return "unknown";
}

}  // namespace sparvane
