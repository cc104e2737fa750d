// A test of sparvane-cli run as a child process: a folder of its own for the
// settings, the records and the marker files, given to every child it starts.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli_process.h"
#include "app/json_reader.h"
#include "file_contents.h"
#include "temp_dir.h"

namespace sparvane::testing {

inline const std::string kCli = SPARVANE_BINARY_DIR "/sparvane-cli";
inline const std::string kSim = SPARVANE_BINARY_DIR "/sparvane-sim";
inline const std::string kExamples = SPARVANE_SOURCE_DIR "/examples";
inline const std::string kZentor4 = kExamples + "/251201A+_Zentor4_sim.hex";
inline const char* const kPrompt = "Power off/on the ignition !";

// One JSON value a line, as --json writes them.
inline std::vector<JsonValue> JsonLines(const std::string& text) {
  std::vector<JsonValue> events;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::optional<JsonValue> v = JsonReader::Parse(line);
    EXPECT_TRUE(v.has_value()) << "not JSON: " << line;
    if (v) events.push_back(*v);
  }
  return events;
}

class CliFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    std::filesystem::create_directories(tmp_ / "config");
    std::filesystem::create_directories(tmp_ / "marker");
  }

  // {ex} stands for the examples folder, {tmp} for this test's folder.
  std::string Expand(std::string arg) const {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{ex}", kExamples}, {"{tmp}", tmp_.string()}}) {
      for (size_t at; (at = arg.find(key)) != std::string::npos;)
        arg.replace(at, key.size(), value);
    }
    return arg;
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                      ChildProcess::Options options = {},
                                      const std::string& program = kCli) {
    std::vector<std::string> argv = {program};
    for (const std::string& a : args) argv.push_back(Expand(a));
    options.env.insert(env_.begin(), env_.end());
    auto child = std::make_unique<ChildProcess>(argv, options);
    EXPECT_TRUE(child->Started());
    return child;
  }

 private:
  TempDir dir_;

 protected:
  const std::filesystem::path tmp_{dir_.Path()};
  const std::map<std::string, std::string> env_ = {
      {"XDG_CONFIG_HOME", (tmp_ / "config").string()},
      {"XDG_DATA_HOME", (tmp_ / "data").string()},
      {"SPARVANE_MARKER_DIR", (tmp_ / "marker").string()}};
};

}  // namespace sparvane::testing
