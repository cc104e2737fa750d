// The SHA-256 of a file's bytes, for the programming records.
#pragma once

#include <optional>
#include <string>

namespace sparvane {

// 64 lower-case hex digits; nullopt when the file cannot be opened or read.
std::optional<std::string> FileSha256(const std::string& path);

}  // namespace sparvane
