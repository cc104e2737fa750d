/*
 * Loads and saves a simulated unit's memories as files in one folder: flash.bin and eeprom.bin as
 * raw bytes, fuses.txt as whitespace-separated hex bytes with '#' comment lines. LoadState reads
 * into a copy of the caller's Memories and assigns it back only after every present file was read
 * and parsed, so any failure leaves the caller's memories as they were. SaveState creates the
 * folder, then writes the three files one after another through ReplacementFile, stopping at the
 * first failure.
 */
#include "sim/unit_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/replacement_file.h"

namespace sparvane::sim {

namespace {

namespace fs = std::filesystem;

// 0 read, -1 absent, 1 failed.
int ReadFile(const fs::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  // An error while checking counts as absent, since exists then returns false.
  if (!fs::exists(path, ec)) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path.string() + ": " + std::strerror(errno);
    return 1;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path.string() + ": read error";
    return 1;
  }
  return 0;
}

int ParseFuses(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  // lineNo also counts blank and '#' lines, so errors point at the real line.
  while (std::getline(lines, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      char* end = nullptr;
      unsigned long v = std::strtoul(word.c_str(), &end, 16);
      // One or two hex digits per word: "3f fe" gives 0x3F, 0xFE; "100" and "0x1" are refused.
      if (word.size() > 2 || *end != '\0' || v > 0xFF) {
        error = "line " + std::to_string(lineNo) + ": \"" + word + "\" is not a hex byte";
        return 1;
      }
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  return 0;
}

int WriteFile(const fs::path& path, const std::string& data, std::string& error) {
  ReplacementFile out(path.string());
  if (out.Write(data.data(), data.size()) != 0 || out.Commit() != 0) {
    // The message takes its text from ReplacementFile's error() code, not from errno.
    error = path.string() + ": " + std::strerror(out.error());
    return 1;
  }
  return 0;
}

}  // namespace

int LoadState(const std::string& dir, Memories& m, std::string& error) {
  Memories loaded = m;
  std::string text;
  const fs::path base(dir);
  for (auto [name, target] :
       {std::pair{"flash.bin", &loaded.flash}, std::pair{"eeprom.bin", &loaded.eeprom}}) {
    int rc = ReadFile(base / name, text, error);
    // A failing read returns before m is touched; an absent file keeps that part of the copy.
    if (rc > 0) return 1;
    if (rc == 0) target->assign(text.begin(), text.end());
  }
  int rc = ReadFile(base / "fuses.txt", text, error);
  if (rc > 0) return 1;
  if (rc == 0) {
    std::vector<uint8_t> fuses;
    if (ParseFuses(text, fuses, error) != 0) {
      error = (base / "fuses.txt").string() + ", " + error;
      return 1;
    }
    loaded.fuses = fuses;
  }
  m = std::move(loaded);
  return 0;
}

int SaveState(const std::string& dir, const Memories& m, std::string& error) {
  std::error_code ec;
  // An existing folder is no error here.
  fs::create_directories(dir, ec);
  if (ec) {
    error = dir + ": " + ec.message();
    return 1;
  }
  const fs::path base(dir);
  // A header line, then two-digit lower-case hex bytes separated by spaces: {0xFF, 0x3C} becomes
  // "ff 3c".
  std::string fuses = "# fuse and lock bytes in the order RD_FUSES answers them, hex\n";
  for (size_t i = 0; i < m.fuses.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", m.fuses[i]);
    if (i != 0) fuses += ' ';
    fuses += hex;
  }
  fuses += "\n";
  // Files are written in this order and the first failure stops the rest, so earlier files may
  // already be replaced.
  if (WriteFile(base / "flash.bin", std::string(m.flash.begin(), m.flash.end()), error) != 0 ||
      WriteFile(base / "eeprom.bin", std::string(m.eeprom.begin(), m.eeprom.end()), error) != 0 ||
      WriteFile(base / "fuses.txt", fuses, error) != 0) {
    return 1;
  }
  return 0;
}

}  // namespace sparvane::sim
