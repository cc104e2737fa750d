/*
 * Finds the firmware file an identified unit should get in automatic mode and decides whether to
 * upload it. Detect looks up the directory for the unit's hardware key and customer;
 * SearchDirectory lists the plain files there in sorted order, keeps those whose names fit a stem
 * and the extension and that MatchFileToHardware accepts, and picks the highest stamp;
 * AutoUploadWanted then weighs that stamp against the one the unit reports. The detector keeps two
 * flags across calls: busy_ turns away a search begun while another is inside its warning
 * callback, and shareUnreachable_ makes every later search report the directory as unreachable.
 */
#include "window/auto_detect.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "jobs/identify.h"

namespace sparvane {

namespace {

char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "%02i%02i%02i%c": year, month, day, letter. The stable bit is left out of the
// letter so that the text stays UTF-8; the warning then keeps seven characters
// an entry.
std::string ListEntry(const VersionStamp& s) {
  char text[16];
  // Example: s = {0xE1, 15, 3, 24} prints "240315a".
  std::snprintf(text, sizeof text, "%02i%02i%02i%c", s[3], s[2], s[1], s[0] & 0x7F);
  return text;
}

std::vector<std::string> SortedNames(const std::string& directory) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // A listing error ends the loop quietly, returning the names gathered so far.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    // An entry whose type check fails counts as no directory and is listed.
    if (!it->is_directory(typeEc)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The name fits "*stem*.extension" for one of the stems. A stem list is
// searched one stem at a time: the list as a whole is in no file's name.
bool NameFits(std::string_view name, std::string_view stems, std::string_view extension) {
  // Example: stems "ABC;DE" and extension "hex" try "*ABC*.hex", then "*DE*.hex"; empty stems
  // between separators are skipped.
  size_t start = 0;
  while (start <= stems.size()) {
    size_t end = stems.find(';', start);
    if (end == std::string_view::npos) end = stems.size();
    const std::string_view stem = stems.substr(start, end - start);
    if (!stem.empty() &&
        WildcardMatch("*" + std::string(stem) + "*." + std::string(extension), name))
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  // On a mismatch the last '*' absorbs one more character of the name and matching resumes after
  // it. Example: "*ab*.hex" fits "xab1.HEX". Only '*' is special.
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && Fold(pattern[p]) == Fold(name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string AutoWarningText(const std::vector<std::string>& stamps) {
  std::string text = "There is more valid HEX files in directory !\n";
  for (const std::string& s : stamps) text += "\n              " + s;
  return text + "\n\nVerify correct version manually !";
}

bool AutoUploadWanted(const VersionStamp& fileStamp, const DeviceHead& head, bool autoUpload) {
  const auto unset = [](const VersionStamp& s) {
    return std::find(s.begin(), s.end(), 0xFF) != s.end();
  };
  // A file stamp containing any 0xFF byte counts as unset and is never uploaded.
  if (!autoUpload || unset(fileStamp)) return false;
  VersionStamp hexStamp;
  std::copy_n(&head.info[INFO_HEX_STAMP], hexStamp.size(), hexStamp.begin());
  // Upload is skipped only when the unit reports state 0, stable boot firmware, a set stamp and
  // one no older than the file's.
  const bool stableAndNotOlder = head.firmwareState == 0 && head.bootState() == kStableFirmware &&
                                 !unset(hexStamp) && CompareStamps(fileStamp, hexStamp) <= 0;
  return !stableAndNotOlder;
}

AutoDetector::AutoDetector(std::string firmwareRoot) : root_(std::move(firmwareRoot)) {
  // The trailing '/' lets table directories be appended directly.
  if (!root_.empty() && root_.back() != '/') root_ += '/';
}

DirectorySearch AutoDetector::SearchDirectory(const std::string& directory, std::string_view stems,
                                              std::string_view extension, uint8_t customer,
                                              const AutoWarn& warn) {
  DirectorySearch result;
  // Guards against re-entry from the warning callback, which runs while busy_ is set.
  if (busy_) return result;
  busy_ = true;
  if (!shareUnreachable_ && directory.size() > 1) {
    std::error_code ec;
    // The directory is checked without its trailing '/'; once unreachable, every later search
    // skips listing.
    if (!std::filesystem::is_directory(directory.substr(0, directory.size() - 1), ec))
      shareUnreachable_ = true;
  }
  if (shareUnreachable_) {
    std::vector<char> text(directory.size() + 200);
    std::snprintf(text.data(), text.size(), kAutoDirNotAccessible, directory.c_str());
    result.best = text.data();
    // detectedPath gets the message text, so Detect does not take this for a re-entered search.
    result.detectedPath = result.best;
    busy_ = false;
    return result;
  }
  result.best = kAutoNoFile;
  VersionStamp bestStamp = {0, 0, 0, 0};
  for (const std::string& name : SortedNames(directory)) {
    if (!NameFits(name, stems, extension)) continue;
    const std::string full = directory + name;
    if (MatchFileToHardware(full, stems, customer) != 0) continue;
    const VersionStamp stamp = VersionStampFromFile(full);
    // Only the first eight stamps are listed, but every fitting file is counted.
    if (result.count < kAutoWarningStamps) result.stamps.push_back(ListEntry(stamp));
    ++result.count;
    // Strict comparison keeps the first listed file among equal stamps.
    if (CompareStamps(stamp, bestStamp) > 0) {
      bestStamp = stamp;
      result.best = full;
    }
  }
  if (result.count > 1) {
    result.warning = AutoWarningText(result.stamps);
    // warn runs before busy_ is cleared, so a search started from it returns empty.
    if (warn) warn(result.warning);
  }
  result.detectedPath = result.best;
  busy_ = false;
  return result;
}

AutoDetection AutoDetector::Detect(const DeviceHead& head, bool autoUpload, const AutoWarn& warn) {
  AutoDetection d;
  const DirectoryMatch match = FindFirmwareDirectory(head.hardwareKey, head.hardwareCustomer);
  d.lookup = match.lookup;
  if (match.lookup == DirectoryLookup::kNotInTable) {
    d.editFile = kAutoNotInTable;
  } else if (match.lookup == DirectoryLookup::kFound) {
    d.search = SearchDirectory(root_ + std::string(match.row->directory), head.acceptedStems,
                               match.row->extension, head.hardwareCustomer, warn);
    // An empty detectedPath happens only when SearchDirectory was re-entered.
    d.busy = d.search.detectedPath.empty();
    if (!d.busy) {
      d.searched = true;
      d.editFile = d.search.best;
      d.detectedPath = d.search.detectedPath;
    }
  }
  // Only a file this detection found is uploaded or adopted: not the texts in
  // its place, nor whatever EditFile held when nothing was searched.
  if (d.searched && d.search.count > 0) {
    d.stamp = VersionStampFromFile(d.search.best);
    d.uploadWanted = AutoUploadWanted(d.stamp, head, autoUpload);
  } else {
    // Clears message text that the search may have left in detectedPath.
    d.detectedPath.clear();
  }
  return d;
}

}  // namespace sparvane
