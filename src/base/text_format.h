// printf-style formatting into a std::string, for the system's texts.
#pragma once

#include <string>

namespace sparvane {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sparvane
