// A production station's gang upload: one sparvane-cli with eight ports, each a
// paced build/sparvane-sim SAM C21 on a pseudo-terminal (115200 baud after the
// head read), uploads one image to all eight at once. The same with one unit
// gives the time a unit takes alone; the figures are wall(8) / wall(1) (1.0 =
// the units do not slow each other) and the tool's CPU time (from wait4) per
// unit as a share of one core over the tool's whole run.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_process.h"
#include "files/hex_file.h"
#include "sim/profile.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kImageBytes = 64 * 1024;
constexpr const char* kProfile = "samc21";
constexpr int kUnits = 8;
constexpr int kRuns = 2;
const std::string kCli = SPARVANE_BINARY_DIR "/sparvane-cli";
const std::string kSim = SPARVANE_BINARY_DIR "/sparvane-sim";

struct Run {
  bool ok = false;
  std::string error;
  double wallS = 0;      // from the units' power-on to the tool's exit
  double lifetimeS = 0;  // from the tool's start to its exit
  double cpuS = 0;       // the tool's user and system time
  int recycled = 0;      // units switched on again: their announcement was missed
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

Run UploadAtOnce(const fs::path& dir, const std::string& file, int units) {
  Run run;
  const std::map<std::string, std::string> env = {
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"SPARVANE_MARKER_DIR", (dir / "marker").string()}};
  std::vector<std::unique_ptr<ChildProcess>> sims;
  std::vector<std::string> links;
  std::string ports;
  for (int i = 0; i < units; ++i) {
    links.push_back((dir / ("unit-" + std::to_string(i + 1))).string());
    ChildProcess::Options options;
    options.env = env;
    options.stdinPipe = true;
    sims.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{kSim, "--profile", kProfile, "--link", links.back(), "--pace"},
        options));
    if (!sims.back()->WaitForOut(" as " + links.back(), std::chrono::seconds(10))) {
      run.error = "a simulator did not start: " + sims.back()->Err();
      return run;
    }
    ports += (ports.empty() ? "" : ",") + links.back();
  }
  ChildProcess::Options cliOptions;
  cliOptions.env = env;
  const Clock::time_point started = Clock::now();
  ChildProcess cli({kCli, "--ports", ports, "--json", "upload", file, "--yes"}, cliOptions);
  // An event of the unit on `link` holding `text`; with one unit the tool
  // runs as it does for one port, and its events name no port.
  const auto said = [&](const std::string& link, const std::string& text) {
    std::istringstream out(cli.Out());
    for (std::string line; std::getline(out, line);) {
      if (line.find(text) != std::string::npos &&
          (units == 1 || line.find("\"port\":\"" + link + "\"") != std::string::npos))
        return true;
    }
    return false;
  };
  for (const std::string& link : links) {
    if (!cli.WaitFor([&] { return said(link, "\"event\":\"prompt\""); },
                     std::chrono::seconds(30))) {
      run.error = "the tool did not ask for the unit on " + link + ": " + cli.Err();
      return run;
    }
  }
  const Clock::time_point powered = Clock::now();
  for (auto& sim : sims) sim->Write("power-cycle\n");
  // A unit whose announcement went unanswered on a busy machine sits in its
  // application; switch it again, as the operator would, and count it.
  for (int i = 0; i < units; ++i) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (cli.WaitFor([&] { return said(links[i], "\"phase\":\"Read Head\""); },
                      std::chrono::seconds(3)))
        break;
      sims[i]->Write("power-cycle\n");
      ++run.recycled;
    }
  }
  cli.WaitFor([] { return false; }, std::chrono::seconds(600));  // until its output ends
  const Clock::time_point ended = Clock::now();
  rusage usage{};
  const int code = cli.Wait(std::chrono::seconds(30), &usage);
  for (auto& sim : sims) sim->Write("quit\n");
  for (auto& sim : sims) sim->Wait(std::chrono::seconds(10));
  if (code != 0) {
    run.error = "upload failed (exit code " + std::to_string(code) + "): " + cli.Err();
    return run;
  }
  run.ok = true;
  run.wallS = std::chrono::duration<double>(ended - powered).count();
  run.lifetimeS = std::chrono::duration<double>(ended - started).count();
  run.cpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return run;
}

int Main() {
  char pattern[] = "/tmp/sparvane-gang-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::printf("no temporary folder\n");
    return 1;
  }
  const fs::path dir = pattern;
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "marker");

  const sim::Layout layout = sim::LayoutOf(*sim::FindProfile(kProfile));
  THexFile image(static_cast<uint32_t>(layout.imageEnd));
  std::mt19937 random(1);
  for (int a = layout.imageStart; a < layout.imageStart + kImageBytes; ++a)
    image.data[static_cast<size_t>(a)] = static_cast<uint8_t>(random());
  const std::string file = (dir / "251201A+_Zentor8_sim.hex").string();
  if (image.StoreHex(file) != 0) {
    std::printf("cannot write the image: %s\n", image.hexError.c_str());
    return 1;
  }

  // A shared machine's pauses only ever add time: the best run of each is the figure.
  std::map<int, Run> best;
  for (int i = 0; i < kRuns; ++i) {
    for (int units : {1, kUnits}) {
      const Run run = UploadAtOnce(dir, file, units);
      if (!run.ok) {
        std::printf("%d units, run %d: %s\n", units, i + 1, run.error.c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 1;
      }
      const double perUnit = 100.0 * run.cpuS / run.lifetimeS / units;
      std::printf(
          "%d units, run %d: %.3f s wall from power-on, tool %.3f s CPU in %.3f s "
          "(%.2f %% of a core per unit), %d switched on again\n",
          units, i + 1, run.wallS, run.cpuS, run.lifetimeS, perUnit, run.recycled);
      if (!best.count(units) || run.wallS < best[units].wallS) best[units] = run;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  const Run& one = best[1];
  const Run& all = best[kUnits];
  std::printf("units %s on pseudo-terminals, paced, image %d bytes\n", kProfile, kImageBytes);
  std::printf("wall from power-on: 1 unit %.3f s, %d units %.3f s\n", one.wallS, kUnits, all.wallS);
  std::printf("tool CPU per unit (%d units): %.3f s, %.2f %% of one core\n", kUnits,
              all.cpuS / kUnits, 100.0 * all.cpuS / all.lifetimeS / kUnits);
  std::printf("gang wall ratio wall(%d)/wall(1): %.4f\n", kUnits, all.wallS / one.wallS);
  return 0;
}

}  // namespace
}  // namespace sparvane

int main() {
  return sparvane::Main();
}
