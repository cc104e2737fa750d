/*
 * Tests and extracts the six-digit marks, with or without a following letter, at the start of
 * firmware entry names, marker entry names and the program's own file name.
 */
#include "files/version_marks.h"

namespace sparvane {

namespace {

constexpr size_t kMarkLength = 7;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsMarkLetter(char c) {
  return c == '@' || (c >= 'a' && c <= 'z');
}

bool StartsWithDigits(std::string_view name) {
  if (name.size() < 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    if (!IsDigit(name[i])) return false;
  }
  return true;
}

}  // namespace

bool HasFirmwareVersionMark(std::string_view name) {
  // The letter is optional, the '_' is not.
  if (!StartsWithDigits(name)) return false;
  // 240301a_x has its '_' at index 7 and 240301_x at index 6, so both pass; 240301ab_x fails at
  // the 'b'.
  const size_t under = name.size() > 6 && IsMarkLetter(name[6]) ? 7 : 6;
  return name.size() > under && name[under] == '_';
}

bool IsMarkedFirmwareEntry(std::string_view name) {
  // The extensions are searched for anywhere in the name, not only at its end.
  const bool image =
      name.find(".mot") != std::string_view::npos || name.find(".hex") != std::string_view::npos;
  return image && HasFirmwareVersionMark(name);
}

std::string MarkOfMarkerEntry(std::string_view name) {
  if (name.find(".exe") == std::string_view::npos || name.size() < kMarkLength) return "";
  if (!StartsWithDigits(name) || !IsMarkLetter(name[6])) return "";
  return std::string(name.substr(0, kMarkLength));
}

std::string BuildMarkOfProgram(std::string_view programPath) {
  const size_t sep = programPath.find_last_of("/\\");
  const std::string_view name =
      sep == std::string_view::npos ? programPath : programPath.substr(sep + 1);
  // Only the name after the last '/' or '\\' is looked at, and it must be longer than 7
  // characters.
  if (name.size() <= kMarkLength || name[kMarkLength] != '_' || !StartsWithDigits(name)) return "";
  return std::string(name.substr(0, kMarkLength));
}

}  // namespace sparvane
