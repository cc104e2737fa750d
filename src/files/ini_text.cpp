/*
 * Keeps an INI file as a vector of lines. Parse splits the text, and Section finds a section's
 * body. Get and Set match keys in that body through SplitKey and SameName, and Set edits or
 * inserts lines. Text joins the lines again with the line end Parse chose. Parse must run first,
 * or there are no lines. ParseIniInt converts a value to int on its own.
 */
#include "files/ini_text.h"

#include <cstdint>

namespace sparvane {

namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

// Case is folded for ASCII letters only; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// "[NAME]" -> NAME.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  // Text after the first ']' is ignored, so "[A] ; note" names A.
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  line = Trim(line);
  return !line.empty() && (line[0] == ';' || line[0] == '#');
}

// "Key=Value" -> Key, Value (both trimmed).
bool SplitKey(std::string_view line, std::string_view& key, std::string_view& value) {
  if (IsComment(line)) return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

}  // namespace

void IniText::Parse(std::string_view text) {
  lines_.clear();
  crlf_ = false;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t firstLf = text.find('\n');
  // Only the first line end decides. CR is still stripped from every line, and Text gives every
  // line this same end, the last one included.
  if (firstLf != std::string_view::npos && firstLf > 0 && text[firstLf - 1] == '\r') crlf_ = true;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

// The body starts after the first matching header and ends at the next header of any name. Later
// sections with the same name are never reached.
std::pair<size_t, size_t> IniText::Section(std::string_view section) const {
  size_t first = std::string::npos;
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i]);
    if (!name) continue;
    if (first != std::string::npos) return {first, i};
    if (SameName(*name, section)) first = i + 1;
  }
  return {first, lines_.size()};
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  auto [first, end] = Section(section);
  if (first == std::string::npos) return std::nullopt;
  for (size_t i = first; i < end; ++i) {
    std::string_view k, v;
    if (!SplitKey(lines_[i], k, v) || !SameName(k, key)) continue;
    // Quotes are removed only when both ends carry the same one: 'x' gives x, while "x' stays as
    // it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
  }
  return std::nullopt;
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  for (char c : value) {
    if (c != '\r' && c != '\n') line += c;
  }
  auto [first, end] = Section(section);
  if (first == std::string::npos) {
    // A blank line separates the new section unless the text already ends in one.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    std::string header(1, '[');
    header.append(section);
    header += ']';
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
    return;
  }
  for (size_t i = first; i < end; ++i) {
    std::string_view k, v;
    if (SplitKey(lines_[i], k, v) && SameName(k, key)) {
      lines_[i] = std::move(line);
      return;
    }
  }
  // After the section's last non-blank line, so that a blank line before the
  // next section stays there.
  size_t at = end;
  while (at > first && Trim(lines_[at - 1]).empty()) --at;
  // Example: with lines [A], k=1, a blank line and [B], Section gives first 1 and end 3. at moves
  // back to 2, so the new key lands before the blank line.
  lines_.insert(lines_.begin() + std::ptrdiff_t(at), std::move(line));
}

std::string IniText::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    out += l;
    out += crlf_ ? "\r\n" : "\n";
  }
  return out;
}

bool ParseIniInt(std::string_view value, int& out) {
  std::string_view s = value;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // "0x" alone has size 2, so it stays decimal and fails on 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * base + d;
    // Checked after each digit, so v stays far inside int64_t. The bound is INT32_MAX+1 so that
    // -2147483648 passes, while 2147483648 fails below.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = int(v);
  return true;
}

}  // namespace sparvane
