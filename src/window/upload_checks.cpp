/*
 * Lists what to ask or refuse before an upload. UploadChecks copies the unit's version stamp out
 * of its info block and lets IdentifyHardware match it, the hardware key and the customer code
 * against the file name. The resulting flags go to NormalChecks or UpdaterChecks, which append
 * entries in the order they are shown. CauseName maps each cause to a fixed token for
 * machine-readable output.
 */
#include "window/upload_checks.h"

#include <algorithm>

#include "jobs/identify.h"
#include "jobs/version_stamp.h"

namespace sparvane {

namespace {

void Add(std::vector<UploadCheck>& out, CheckKind kind, CheckCause cause, const char* text) {
  out.push_back({kind, cause, text});
}

// Asked in both modes.
constexpr const char* kOlderVersionQuestion =
    "You tray to upload an older version of HEX !!!\nProgram anyway ???";

// The else-if chain allows at most one name question, in priority bootloader, hardware, customer,
// older version. The older-version question is asked only when the unit runs stable firmware. At
// most one refusal follows: not locked takes precedence over fuse errors. For example, flags for
// wrong hardware and older version on an unlocked unit give a wrong-hardware question and then a
// not-locked refusal.
void NormalChecks(const DeviceHead& head, int flags, std::vector<UploadCheck>& out) {
  constexpr CheckKind q = CheckKind::kQuestion;
  // Only the first question of the name checks is asked; Yes skips the rest.
  if (flags & MATCH_BOOTLOADER_FILE)
    Add(out, q, CheckCause::kBootloaderFile, "Name of HEX is bootloader !!!\nProgram anyway ???");
  else if (flags & MATCH_WRONG_HARDWARE)
    Add(out, q, CheckCause::kWrongHardware,
        "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???");
  else if (flags & MATCH_WRONG_CUSTOMER)
    Add(out, q, CheckCause::kWrongCustomer,
        "Customer subversion of HEX doesn't correspond HW customer subversion !!!\n"
        "Program anyway ???");
  else if ((flags & MATCH_OLDER_THAN_DEVICE) && head.bootState() == kStableFirmware)
    Add(out, q, CheckCause::kOlderVersion, kOlderVersionQuestion);

  if (head.locked == 0)
    Add(out, CheckKind::kRefusal, CheckCause::kNotLocked,
        "Ignition NOT Locked, programming disabled !");
  else if (head.fuseErrors != 0)
    Add(out, CheckKind::kRefusal, CheckCause::kFuseError,
        "Ignition FUSE error, programming disabled !");
}

// In an updater, name mismatches refuse instead of asking, and only an older version is still a
// question. Lock and fuse state are not checked, so the list holds at most one entry.
void UpdaterChecks(int flags, std::vector<UploadCheck>& out) {
  constexpr CheckKind r = CheckKind::kRefusal;
  if (flags & MATCH_BOOTLOADER_FILE)
    Add(out, r, CheckCause::kBootloaderFile,
        "Name of HEX is bootloader !!!\nPrograming disabled !!!");
  else if (flags & MATCH_WRONG_HARDWARE)
    Add(out, r, CheckCause::kWrongHardware,
        "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!");
  else if (flags & MATCH_WRONG_CUSTOMER)
    Add(out, r, CheckCause::kWrongCustomer,
        "Hardware customer version doesn't correspond to this updater !!!\n"
        "Programing disabled !!!");
  else if (flags & MATCH_OLDER_THAN_DEVICE)
    Add(out, CheckKind::kQuestion, CheckCause::kOlderVersion, kOlderVersionQuestion);
}

}  // namespace

std::vector<UploadCheck> UploadChecks(const DeviceHead& head, const std::string& file,
                                      UploadMode mode) {
  VersionStamp deviceStamp;
  // head.info must hold a full stamp's bytes from INFO_HEX_STAMP on.
  std::copy_n(&head.info[INFO_HEX_STAMP], deviceStamp.size(), deviceStamp.begin());
  const int flags =
      IdentifyHardware(head.hardwareKey, head.customerCode, deviceStamp, file).matchFlags;
  std::vector<UploadCheck> out;
  if (mode == UploadMode::kNormal)
    NormalChecks(head, flags, out);
  else
    UpdaterChecks(flags, out);
  return out;
}

const char* CauseName(CheckCause cause) {
  switch (cause) {
    case CheckCause::kBootloaderFile:
      return "bootloader_file";
    case CheckCause::kWrongHardware:
      return "wrong_hardware";
    case CheckCause::kWrongCustomer:
      return "wrong_customer";
    case CheckCause::kOlderVersion:
      return "older_version";
    case CheckCause::kNotLocked:
      return "not_locked";
    case CheckCause::kFuseError:
      return "fuse_error";
  }
  // Reached only for a value outside the listed causes.
  return "";
}

}  // namespace sparvane
