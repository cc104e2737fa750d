// The unit's serial number as the programming records keep it (16 hex digits,
// info block order) and as a person may type it: those digits, or the
// "yymmdd-hhmmss-LLLrr" text the window shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "jobs/version_stamp.h"

namespace sparvane {

std::string SerialHex(const SerialNumber& serial);
// 16 hex digits (either case) or the window's text; nullopt for anything else.
std::optional<SerialNumber> SerialFromText(std::string_view text);

}  // namespace sparvane
