// A small strict JSON reader for checking sparvane-cli's --json output: it
// accepts exactly the JSON grammar (RFC 8259) and nothing more, so that
// output a real consumer would reject fails the tests too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sparvane::testing {

// Parsed value: type says which field holds it, boolean, number, text (decoded UTF-8), items in
// order or members sorted by key; the other fields keep their defaults.
struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // A missing member reads as null.
  const JsonValue& operator[](const std::string& key) const {
    // Function-local static, so the reference returned for a missing key outlives the call.
    static const JsonValue kNull;
    auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
  }
};

class JsonReader {
 public:
  // The value of the whole text, or nothing when it is not exactly one JSON value.
  static std::optional<JsonValue> Parse(std::string_view text) {
    JsonReader r(text);
    JsonValue v;
    r.Space();
    // Depth starts at 0; Value refuses nesting deeper than 64, so very deep input fails instead of
    // recursing without bound.
    if (!r.Value(v, 0)) return std::nullopt;
    r.Space();
    // Whitespace is skipped around the one value and the position must then be at the end, so "1
    // 2" fails while " 1\n" passes.
    if (r.pos_ != text.size()) return std::nullopt;
    return v;
  }

 private:
  explicit JsonReader(std::string_view text) : s_(text) {}

  bool More() const { return pos_ < s_.size(); }
  // Returns '\0' past the end; no branch of the reader accepts it, so running out of text ends a
  // match rather than reading beyond it.
  char Peek() const { return More() ? s_[pos_] : '\0'; }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }
  // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal and
  // pos_ stays put.
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Anything not opening an object, array, string or literal is tried as a number. Types are set
  // before the literal is checked, which does no harm since a false result fails the whole parse;
  // null needs nothing because a fresh value is already null.
  bool Value(JsonValue& v, int depth) {
    if (depth > 64) return false;
    switch (Peek()) {
      case '{':
        return Object(v, depth);
      case '[':
        return Array(v, depth);
      case '"':
        v.type = JsonValue::Type::kString;
        return String(v.text);
      case 't':
        v.type = JsonValue::Type::kBool;
        v.boolean = true;
        return Literal("true");
      case 'f':
        v.type = JsonValue::Type::kBool;
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number(v);
    }
  }

  bool Object(JsonValue& v, int depth) {
    v.type = JsonValue::Type::kObject;
    ++pos_;
    Space();
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string key;
      Space();
      // Each key must be a quoted string; after a comma this also refuses a trailing comma as in
      // {"a":1,}.
      if (Peek() != '"' || !String(key)) return false;
      Space();
      if (Peek() != ':') return false;
      ++pos_;
      Space();
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      if (v.members.count(key)) return false;  // a repeated key is ambiguous to readers
      v.members.emplace(key, std::move(member));
      Space();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() != '}') return false;
      ++pos_;
      return true;
    }
  }

  bool Array(JsonValue& v, int depth) {
    v.type = JsonValue::Type::kArray;
    ++pos_;
    Space();
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Space();
      JsonValue item;
      // A trailing comma as in [1,] brings ']' here, which falls through to Number and fails.
      if (!Value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      Space();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() != ']') return false;
      ++pos_;
      return true;
    }
  }

  // Zero is a lone 0 and other integers start with 1-9; a fraction and an exponent each need at
  // least one digit. For "01" it stops after the 0 and succeeds, leaving the 1 for the caller to
  // reject; "1." and "-" fail.
  bool Number(JsonValue& v) {
    const size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    } else {
      return false;
    }
    if (Peek() == '.') {
      ++pos_;
      if (!(Peek() >= '0' && Peek() <= '9')) return false;
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!(Peek() >= '0' && Peek() <= '9')) return false;
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    }
    v.type = JsonValue::Type::kNumber;
    // Copied into a std::string because a string_view is not null-terminated and strtod reads up
    // to a terminator.
    v.number = std::strtod(std::string(s_.substr(start, pos_ - start)).c_str(), nullptr);
    return true;
  }

  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Four hex digits of either case, e.g. "00e9" gives 0xE9; fails without reading when fewer than
  // four characters remain.
  bool Hex4(uint32_t& value) {
    if (pos_ + 4 > s_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // A string; raw control characters and invalid UTF-8 are refused.
  bool String(std::string& out) {
    ++pos_;
    while (More()) {
      const auto c = static_cast<uint8_t>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        const char e = Peek();
        ++pos_;
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += e;
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            uint32_t cp = 0;
            if (!Hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t low = 0;
              if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return false;
            }
            PutUtf8(out, cp);
            break;
          }
          default:
            return false;
        }
        continue;
      }
      // Sequence length from the lead byte; bytes 0x80-0xBF and 0xF8 upward give 0 and fail, as do
      // 0xC0 and 0xC1. Each following byte must match 10xxxxxx, then the sequence is copied
      // unchanged.
      size_t n = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
      if (n == 0 || (n == 2 && c < 0xC2) || pos_ + n > s_.size()) return false;
      for (size_t k = 1; k < n; ++k) {
        if ((static_cast<uint8_t>(s_[pos_ + k]) & 0xC0) != 0x80) return false;
      }
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace sparvane::testing
