// Numbers on sparvane-cli's command line: 255, hexadecimal 0xFF or binary
// 0b11111111, whole and without a sign. The window's fields read whatever
// digits they find; here "-1", "1.5" or a value past the argument's range is
// refused instead of becoming some other number.
#pragma once

#include <string>

#include "app/cli_report.h"

namespace sparvane::cli {

// True with `value` when `text` is such a number within low..high; otherwise
// false, with the outcome (naming `what`) given to `out`.
bool ReadNumber(Reporter& out, const char* what, const std::string& text, int low, int high,
                int& value);

}  // namespace sparvane::cli
