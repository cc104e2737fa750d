// What the benchmarks of the whole sparvane-cli share: a temporary folder with
// the tool's settings and an image to upload, and paced build/sparvane-sim
// units on pseudo-terminals, each run as a process.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/cli_process.h"
#include "files/hex_file.h"
#include "sim/profile.h"

namespace sparvane::bench {

using testing::ChildProcess;
using Clock = std::chrono::steady_clock;

const std::string kCli = SPARVANE_BINARY_DIR "/sparvane-cli";
const std::string kSim = SPARVANE_BINARY_DIR "/sparvane-sim";

inline double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// /tmp/<name>-XXXXXX with the tool's settings and marker folders; removed with
// everything in it at the end.
class BenchFolder {
 public:
  explicit BenchFolder(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "marker");
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  bool Made() const { return !dir_.empty(); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The tool's and the units' environment: settings and markers of this folder only.
  std::map<std::string, std::string> Env() const {
    return {{"XDG_CONFIG_HOME", Path("config")}, {"SPARVANE_MARKER_DIR", Path("marker")}};
  }

  // `bytes` of random code (the same on every run) from the start of the
  // unit's image area, as an Intel HEX file named as a release is; "" when it
  // cannot be written (then the reason is printed).
  std::string WriteImage(const char* profile, int bytes) const {
    const sim::Layout layout = sim::LayoutOf(*sim::FindProfile(profile));
    THexFile image(static_cast<uint32_t>(layout.imageEnd));
    std::mt19937 random(1);
    for (int a = layout.imageStart; a < layout.imageStart + bytes; ++a)
      image.data[static_cast<size_t>(a)] = static_cast<uint8_t>(random());
    const std::string file = Path("251201A+_Zentor8_sim.hex");
    if (image.StoreHex(file) != 0) {
      std::printf("cannot write the image: %s\n", image.hexError.c_str());
      return "";
    }
    return file;
  }

 private:
  std::filesystem::path dir_;
};

// A paced unit of `profile` on the pseudo-terminal `link`, taking commands on
// its standard input, once it is there; null when it did not start in time
// (then `error` gets what it said).
inline std::unique_ptr<ChildProcess> StartUnit(const BenchFolder& folder, const char* profile,
                                               const std::string& link, std::string& error) {
  ChildProcess::Options options;
  options.env = folder.Env();
  options.stdinPipe = true;
  auto unit = std::make_unique<ChildProcess>(
      std::vector<std::string>{kSim, "--profile", profile, "--link", link, "--pace"}, options);
  if (unit->WaitForOut(" as " + link, std::chrono::seconds(10))) return unit;
  error = unit->Err();
  return nullptr;
}

inline void StopUnit(ChildProcess& unit) {
  unit.Write("quit\n");
  unit.Wait(std::chrono::seconds(10));
}

// `sparvane-cli <portOption> <ports> --json upload <file> --yes`.
inline std::unique_ptr<ChildProcess> StartUpload(const BenchFolder& folder,
                                                 const std::string& portOption,
                                                 const std::string& ports,
                                                 const std::string& file) {
  ChildProcess::Options options;
  options.env = folder.Env();
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{kCli, portOption, ports, "--json", "upload", file, "--yes"},
      options);
}

// Reads the tool's output until it ends (or `bound` passes); the time then.
inline Clock::time_point WaitForEnd(ChildProcess& cli, std::chrono::seconds bound) {
  cli.WaitFor([] { return false; }, bound);
  return Clock::now();
}

}  // namespace sparvane::bench
