#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jobs/read_head.h"
#include "temp_dir.h"

namespace sparvane {
namespace {

using testing::TempDir;

// A program in <prefix>/bin finds the reference images beside itself, as in the build tree,
// or else where `cmake --install` put them.
TEST(ReferenceDir, BesideTheProgramFirstThenTheInstalledDataFolder) {
  struct Case {
    const char* name;
    bool beside;
    bool installed;
    const char* expected;  // relative to the prefix
  };
  const Case cases[] = {
      {"build tree", true, false, "bin/TESTBL"},
      {"installed", false, true, "share/sparvane/TESTBL"},
      {"both: the copy beside wins", true, true, "bin/TESTBL"},
      {"neither: the installed place is named", false, false, "share/sparvane/TESTBL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir prefix;
    const std::filesystem::path bin = prefix.File("bin");
    std::filesystem::create_directories(bin);
    if (c.beside) std::filesystem::create_directories(bin / "TESTBL");
    if (c.installed) std::filesystem::create_directories(prefix.File("share/sparvane/TESTBL"));
    const std::filesystem::path found = ReferenceDirFor(bin.string());
    EXPECT_EQ(found.lexically_normal(),
              std::filesystem::path(prefix.File(c.expected)).lexically_normal());
  }
}

}  // namespace
}  // namespace sparvane
