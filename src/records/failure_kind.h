// How an upload attempt ended, as a programming record keeps it: a short text
// that stays the same across versions, because plants query and script on it.
// The one table of kinds and texts lives in failure_kind.cpp.
#pragma once

#include <string_view>

namespace sparvane {

enum class FailureKind {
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
std::string_view FailureKindText(FailureKind kind);

}  // namespace sparvane
