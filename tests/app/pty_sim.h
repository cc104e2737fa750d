// sparvane-sim serving one unit on a pseudo-terminal, its memories in a folder,
// for the tests that run our programs as a user does. Results are judged by
// those memory files and by a reader of the test's own, never by the tool's
// read-back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_fixture.h"
#include "app/cli_process.h"

namespace sparvane::testing {

class PtySim {
 public:
  // The link at `link` (added to the port registry of the env's settings
  // folder), the memories in `state`; `extra` goes to sparvane-sim as it is.
  PtySim(const std::filesystem::path& link, const std::filesystem::path& state,
         const std::string& profile, const std::vector<std::string>& extra,
         const std::map<std::string, std::string>& env)
      : link_(link.string()), state_(state) {
    std::vector<std::string> argv = {kSim,  "--profile", profile,        "--link",
                                     link_, "--state",   state_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess::Options options;
    options.env = env;
    options.stdinPipe = true;
    sim_ = std::make_unique<ChildProcess>(argv, options);
    EXPECT_TRUE(sim_->WaitForOut(" as " + link_)) << sim_->Err();
  }

  ~PtySim() {
    sim_->Write("quit\n");
    sim_->Wait(std::chrono::seconds(10));
  }

  PtySim(const PtySim&) = delete;
  PtySim& operator=(const PtySim&) = delete;

  const std::string& Link() const { return link_; }
  // "COM3": the number the simulator got in the port registry.
  std::string ComName() const {
    const std::string& out = sim_->Out();
    const size_t at = out.find("(COM");
    return at == std::string::npos ? "" : out.substr(at + 1, out.find(')', at) - at - 1);
  }
  std::filesystem::path State() const { return state_; }
  std::string Flash() const { return ReadFile(state_ / "flash.bin"); }
  ChildProcess& Sim() { return *sim_; }

  // Switches the unit on until `linked` holds for `tool`, as a technician does
  // again when a busy machine missed the unit's announcement. False when ten
  // tries did not link it, or the tool ended.
  bool SwitchOnUntil(ChildProcess& tool, const std::function<bool()>& linked) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      sim_->Write("power-cycle\n");
      if (tool.WaitFor(linked, std::chrono::seconds(5))) return true;
      if (!tool.Running()) return false;
    }
    return false;
  }

 private:
  std::string link_;
  std::filesystem::path state_;
  std::unique_ptr<ChildProcess> sim_;
};

// The bytes an Intel HEX file gives, by address: read here and not by the
// tool's own reader, so that a fault shared by the upload and its check shows.
inline std::map<uint32_t, uint8_t> IntelHexBytes(const std::string& file) {
  std::map<uint32_t, uint8_t> bytes;
  std::istringstream in(ReadFile(file));
  uint32_t base = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 11 || line[0] != ':') continue;
    std::vector<uint8_t> b;
    for (size_t i = 1; i + 1 < line.size(); i += 2)
      b.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    uint8_t sum = 0;
    for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
    EXPECT_EQ(sum, 0) << line;
    const uint32_t offset = uint32_t{b[1]} << 8 | b[2];
    if (b[3] == 0x00) {
      for (size_t i = 0; i < b[0]; ++i) bytes[base + offset + static_cast<uint32_t>(i)] = b[4 + i];
    } else if (b[3] == 0x02) {
      base = (uint32_t{b[4]} << 8 | b[5]) << 4;
    } else if (b[3] == 0x04) {
      base = (uint32_t{b[4]} << 8 | b[5]) << 16;
    }
  }
  return bytes;
}

// The addresses where `flash` differs from what the file gives.
inline std::vector<uint32_t> Differences(const std::string& flash,
                                         const std::map<uint32_t, uint8_t>& image) {
  std::vector<uint32_t> wrong;
  for (const auto& [at, value] : image) {
    if (at >= flash.size() || static_cast<uint8_t>(flash[at]) != value) wrong.push_back(at);
  }
  return wrong;
}

}  // namespace sparvane::testing
