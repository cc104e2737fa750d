/*
 * Builds JSON text by appending to strings: JsonString escapes one value, and JsonObject keeps its
 * members as comma-separated text without braces, so members go in in the order of the calls and
 * Text() adds the braces. Values are inserted as made and never parsed or checked.
 */
#include "app/cli_json.h"

#include <cstdio>

#include "files/utf8.h"

namespace sparvane::cli {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b >= 0x80) {
      // A nonzero length means a whole multibyte sequence starts at i, and it is copied unchanged;
      // a stray byte falls through to the switch below.
      const size_t n = Utf8Length(text, i);
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b >= 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", b);
          out += esc;
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::Raw(std::string_view key, const std::string& json) {
  if (!members_.empty()) members_ += ',';
  members_ += JsonString(key) + ":" + json;
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value) {
  return Raw(key, JsonString(value));
}

JsonObject& JsonObject::Add(std::string_view key, int64_t value) {
  return Raw(key, std::to_string(value));
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  return Raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Add(std::string_view key, const JsonObject& value) {
  return Raw(key, value.Text());
}

JsonObject& JsonObject::Merge(const JsonObject& other) {
  // A comma only when both sides have members, so merging an empty object changes nothing.
  if (!members_.empty() && !other.members_.empty()) members_ += ',';
  members_ += other.members_;
  return *this;
}

JsonObject& JsonObject::AddArray(std::string_view key, const std::vector<std::string>& items) {
  std::string json = "[";
  for (size_t i = 0; i < items.size(); ++i) json += (i ? "," : "") + items[i];
  return Raw(key, json + "]");
}

}  // namespace sparvane::cli
