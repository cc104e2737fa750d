// The front ends' own texts about a job and the link, for people: the window's
// status line and prompt and the command line's outcome say the same. Decisions
// are made on the failure kinds and job codes, never on these.
// Spelled as the operators have always seen them, typos included.
#pragma once

namespace sparvane::text {

inline constexpr const char* kHexUploaded = "HEX succesfully uploaded";
inline constexpr const char* kHexStored = "HEX succesfully stored";
inline constexpr const char* kEepromStored = "EE data (BIN) succesfully stored";
inline constexpr const char* kEepromUploaded = "EE data (BIN) succesfully uploaded";
// The chosen firmware file cannot be opened.
inline constexpr const char* kCantOpenChosenFile = "Can't open file !";
// The channel's worker thread would not start, or would not take the job.
inline constexpr const char* kInternalError = "intrenal error #1";
// The prompt while the unit is looked for.
inline constexpr const char* kPowerCycle = "Power off/on the ignition !";
// After a head read or an upload: the unit's lock bits are not set.
inline constexpr const char* kNotLocked = "Ignition connected - NOT LOCKED";

}  // namespace sparvane::text
