// JSON text for --json: objects built member by member, strings escaped so that
// any bytes (a device note need not be UTF-8) give valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sparvane::cli {

// `text` as a quoted JSON string. Valid UTF-8 is kept; every other byte becomes
// the code point of the same value (\u00XX).
std::string JsonString(std::string_view text);

class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view value);
  JsonObject& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonObject& Add(std::string_view key, const std::string& value) {
    return Add(key, std::string_view(value));
  }
  JsonObject& Add(std::string_view key, int64_t value);
  JsonObject& Add(std::string_view key, int value) { return Add(key, int64_t{value}); }
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& Add(std::string_view key, const JsonObject& value);
  // An array of JSON texts, each already made (JsonString, Text(), a number).
  JsonObject& AddArray(std::string_view key, const std::vector<std::string>& items);

  // Appends the members of `other`.
  JsonObject& Merge(const JsonObject& other);

  // The object on one line.
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  JsonObject& Raw(std::string_view key, const std::string& json);
  std::string members_;
};

}  // namespace sparvane::cli
