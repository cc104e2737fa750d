// The marks start-up reads from a package's entries and from the program's own
// name; a special updater is only made with names that pass them.
#include <gtest/gtest.h>

#include "files/version_marks.h"

namespace sparvane {
namespace {

TEST(VersionMarks, FirmwareEntries) {
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {"230115b_Zentor_v12.hex", true}, {"230115@_Zentor.mot", true},
      {"230115_Zentor.hex", true},      {"230115B_Zentor.hex", false},
      {"230115bb_Zentor.hex", false},   {"23011b_Zentor.hex", false},
      {"230115b_Zentor.HEX", false},    {"Zentor_v12.hex", false},
      {"230115b_Zentor.txt", false},    {"230115b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMarkedFirmwareEntry(c.name), c.kept) << c.name;
}

TEST(VersionMarks, MarkerEntries) {
  struct Case {
    const char* name;
    const char* mark;
  };
  const Case cases[] = {
      {"240301a_ZIR.exe", "240301a"},
      {"240301@_ZIR.exe", "240301@"},
      {"240301A_ZIR.exe", ""},
      {"24030xa_ZIR.exe", ""},
      {"_ZIR.exe", ""},
      {"240301a_ZIR.txt", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkOfMarkerEntry(c.name), c.mark) << c.name;
}

TEST(VersionMarks, ProgramNames) {
  struct Case {
    const char* path;
    const char* mark;
  };
  const Case cases[] = {
      {"/usr/bin/240301a_sparvane", "240301a"},
      {"C:\\tools\\240301a_Zentor.exe", "240301a"},
      // The 7th character is not looked at here.
      {"/opt/240301A_sparvane", "240301A"},
      {"/usr/bin/sparvane", ""},
      {"/240301a_x/sparvane", ""},
      {"240301a", ""},
      {"240301ab_sparvane", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildMarkOfProgram(c.path), c.mark) << c.path;
}

}  // namespace
}  // namespace sparvane
