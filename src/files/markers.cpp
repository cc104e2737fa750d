/*
 * Reads two marker files from a folder chosen by an environment variable: ReadTestLevel scans one
 * of them line by line for a level, and NoVerifyMarkerPresent only checks whether the other can be
 * opened.
 */
#include "files/markers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sparvane {

std::string MarkerDir() {
  const char* dir = std::getenv("SPARVANE_MARKER_DIR");
  return dir && *dir ? dir : "/etc/sparvane";
}

int ReadTestLevel() {
  std::string path = MarkerDir() + "/test_pelmir.txt";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  int level = 0;
  char line[255];  // 254 characters and the terminator
  while (std::fgets(line, sizeof line, f) != nullptr) {
    size_t n = std::strlen(line);
    // A file edited on another system may end its lines with CR LF.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (std::strcmp(line, "DIAG_SWITCH") == 0) {
      if (level == 0) level = 250;
    } else if (const char* pc = std::strstr(line, "PC")) {
      int value = 0;
      // %i also accepts hex and octal, so "PC0x10" gives 16; "PC0" or "PC300" gives 251, and a PC
      // line with no number after it changes nothing.
      if (std::sscanf(pc + 2, "%i", &value) == 1) level = value >= 1 && value <= 249 ? value : 251;
    }
  }
  std::fclose(f);
  return level & 0xFF;
}

bool NoVerifyMarkerPresent() {
  std::FILE* f = std::fopen((MarkerDir() + "/Test_Pelmir_zir.txt").c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace sparvane
