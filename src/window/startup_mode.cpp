/*
 * Decides how the program starts from the package behind its executable. ScanPackage walks the
 * root, or the lone package folder, and passes firmware and marker entry names through the mark
 * tests. WindowTitle then builds the title from the resulting mode, build mark and firmware name.
 * The mark tests read characters counted from 1 through At, so a name too short to reach a tested
 * position sees '\0' there and scores nothing for it.
 */
#include "window/startup_mode.h"

namespace sparvane {

namespace {

constexpr const char* kProduct = "Sparvane";
constexpr const char* kVersion = "2.2";
constexpr const char* kPackageFolder = "RIDID";

// The character at a position counted from 1; '\0' past the end.
char At(std::string_view s, size_t position) {
  // Callers count from 1: At("ab", 2) is 'b' and At("ab", 3) is '\0'.
  return position <= s.size() ? s[position - 1] : '\0';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

bool FirmwareNameHasMark(std::string_view name) {
  int score = 0;
  // Six digits give 12. A '@' or lowercase letter at position 7 adds 1 and moves the '_' test to
  // position 8. The '_' adds 2, so 14 needs all six digits plus the underscore, and the letter is
  // optional. For example, "230115b_Zentor4_sim.hex" scores 15 and "230115_x.hex" scores 14, but
  // five digits top out at 13.
  for (size_t i = 1; i <= 6; ++i) score += IsDigit(At(name, i)) ? 2 : 0;
  size_t next = 7;
  if (At(name, 7) == '@' || IsLower(At(name, 7))) {
    score += 1;
    next = 8;
  }
  if (At(name, next) == '_') score += 2;
  return score >= 14;
}

std::string MarkerBuildMark(std::string_view name) {
  int score = 0;
  // '@' and a lowercase letter exclude each other, so 7 means six digits plus one of them:
  // "240301a_ZIR.exe" gives "240301a".
  for (size_t i = 1; i <= 6; ++i) score += IsDigit(At(name, i)) ? 1 : 0;
  if (At(name, 7) == '@') score += 1;
  if (IsLower(At(name, 7))) score += 1;
  return score >= 7 ? std::string(name.substr(0, 7)) : std::string();
}

std::string ExecutableBuildMark(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name.size() > 8190) name = name.substr(0, 8190);
  for (size_t i = 1; i <= 6; ++i) {
    if (!IsDigit(At(name, i))) return "";
  }
  // Character 7 is not tested here: "240301a_sparvane" gives "240301a", and so does any seventh
  // character before '_'.
  return At(name, 8) == '_' ? std::string(name.substr(0, 7)) : std::string();
}

StartupMode ScanPackage(const CRidid& package) {
  StartupMode m;
  const RIDID_FILE* dir = &package.root;
  // The folder is entered only when it is the root's single entry and is a directory.
  if (dir->table.size() == 1 && dir->table[0].IsDir() && dir->table[0].Name() == kPackageFolder) {
    dir = &dir->table[0];
    m.firmwareDir = kPackageFolder;
  }
  // Folders are counted too, though the loop skips them.
  m.entries = static_cast<int>(dir->table.size());
  for (const RIDID_FILE& e : dir->table) {
    if (e.IsDir()) continue;
    const std::string_view name = e.Name();
    if (Contains(name, ".mot") || Contains(name, ".hex")) {
      // Each .mot or .hex entry overwrites the last, so the final one in table order decides; an
      // unmarked final entry clears an earlier marked one.
      m.packagedFirmware = FirmwareNameHasMark(name) ? std::string(name) : std::string();
    }
    if (Contains(name, "test2.tst")) m.runMode = 2;
    if (Contains(name, ".exe")) m.buildMark = MarkerBuildMark(name);
  }
  // Mode 1 overrides the 2 a test2.tst entry may have set.
  if (!m.packagedFirmware.empty() && !m.buildMark.empty()) m.runMode = 1;
  if (m.packagedFirmware.empty()) m.firmwareDir.clear();
  return m;
}

std::string WindowTitle(int runMode, const std::string& buildMark,
                        const std::string& packagedFirmware) {
  const std::string product = kProduct;
  if (runMode == 1) {
    return product + " " + kVersion + "      /build:" + buildMark + "/" +
           "      (included: " + packagedFirmware + ")";
  }
  if (runMode == 2) return product + " FUSE TESTER       /build:" + buildMark + "/";
  // Every mode other than 1 and 2 lands here; mode 0 with no mark gives "Sparvane 2.2 REV ".
  std::string title = product + " " + kVersion + " REV ";
  if (!buildMark.empty()) title += "      /build:" + buildMark + "/";
  return title;
}

}  // namespace sparvane
