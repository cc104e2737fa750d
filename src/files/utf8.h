// UTF-8 checks for texts that come from units and file names, which need not be
// UTF-8, on their way into JSON or a database that insists on it.
#pragma once

#include <cstddef>
#include <string_view>

namespace sparvane {

// Length of the valid two- to four-byte UTF-8 sequence at text[i], or 0 (also
// for a single ASCII byte).
size_t Utf8Length(std::string_view text, size_t i);

}  // namespace sparvane
