// The text of an INI file in memory: sections "[NAME]", lines "Key=Value".
// Section and key names compare without regard to case; blanks around names
// and values are ignored, and one pair of quotes around a value is removed.
// Lines that are not understood (comments, garbage) are kept as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sparvane {

class IniText {
 public:
  // Takes LF or CR LF line ends (the first line end decides how Text() ends
  // lines) and drops a UTF-8 byte-order mark.
  void Parse(std::string_view text);
  // The first value of `key` in the first section named `section`.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces that value, or adds the key at the end of the section, or the
  // section at the end of the text. CR and LF in the value are dropped.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  std::string Text() const;

 private:
  // Line index range [first, end) of the section's body; first = npos when absent.
  std::pair<size_t, size_t> Section(std::string_view section) const;

  std::vector<std::string> lines_;
  bool crlf_ = false;  // lines end in CR LF
};

// An integer value: optional sign, then decimal digits or "0x" and hexadecimal
// digits, nothing else; false for anything else or a value outside int.
bool ParseIniInt(std::string_view value, int& out);

}  // namespace sparvane
