// A production station's gang upload: one sparvane-cli with eight ports, each a
// paced build/sparvane-sim SAM C21 on a pseudo-terminal (115200 baud after the
// head read), uploads one image to all eight at once. The same with one unit
// gives the time a unit takes alone; the figures are wall(8) / wall(1) (1.0 =
// the units do not slow each other) and the tool's CPU time (from wait4) per
// unit as a share of one core over the tool's whole run.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli_bench_util.h"

namespace sparvane::bench {
namespace {

constexpr int kImageBytes = 64 * 1024;
constexpr const char* kProfile = "samc21";
constexpr int kUnits = 8;
constexpr int kRuns = 2;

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

Run UploadAtOnce(const BenchFolder& folder, const std::string& file, int units) {
  Run run;
  std::vector<std::unique_ptr<ChildProcess>> sims;
  std::vector<std::string> links;
  std::string ports;
  for (int i = 0; i < units; ++i) {
    links.push_back(folder.Path("unit-" + std::to_string(i + 1)));
    std::string error;
    sims.push_back(StartUnit(folder, kProfile, links.back(), error));
    if (!sims.back()) {
      run.error = "a simulator did not start: " + error;
      return run;
    }
    ports += (ports.empty() ? "" : ",") + links.back();
  }
  const Clock::time_point started = Clock::now();
  const std::unique_ptr<ChildProcess> cli = StartUpload(folder, "--ports", ports, file);
  // An event of the unit on `link` holding `text`; with one unit the tool
  // runs as it does for one port, and its events name no port.
  const auto said = [&](const std::string& link, const std::string& text) {
    std::istringstream out(cli->Out());
    for (std::string line; std::getline(out, line);) {
      if (line.find(text) != std::string::npos &&
          (units == 1 || line.find("\"port\":\"" + link + "\"") != std::string::npos))
        return true;
    }
    return false;
  };
  for (const std::string& link : links) {
    if (!cli->WaitFor([&] { return said(link, "\"event\":\"prompt\""); },
                      std::chrono::seconds(30))) {
      run.error = "the tool did not ask for the unit on " + link + ": " + cli->Err();
      return run;
    }
  }
  const Clock::time_point powered = Clock::now();
  for (auto& sim : sims) sim->Write("power-cycle\n");
  // A unit whose announcement went unanswered on a busy machine sits in its
  // application; switch it again, as the operator would, and count it.
  for (int i = 0; i < units; ++i) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (cli->WaitFor([&] { return said(links[i], "\"phase\":\"Read Head\""); },
                       std::chrono::seconds(3)))
        break;
      sims[i]->Write("power-cycle\n");
      ++run.recycled;
    }
  }
  const Clock::time_point ended = WaitForEnd(*cli, std::chrono::seconds(600));
  rusage usage{};
  const int code = cli->Wait(std::chrono::seconds(30), &usage);
  for (auto& sim : sims) StopUnit(*sim);
  if (code != 0) {
    run.error = "upload failed (exit code " + std::to_string(code) + "): " + cli->Err();
    return run;
  }
  run.ok = true;
  run.wallS = SecondsBetween(powered, ended);
  run.lifetimeS = SecondsBetween(started, ended);
  run.cpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return run;
}

int Main() {
  const BenchFolder folder("sparvane-gang-bench");
  if (!folder.Made()) {
    std::printf("no temporary folder\n");
    return 1;
  }
  const std::string file = folder.WriteImage(kProfile, kImageBytes);
  if (file.empty()) return 1;

  // A shared machine's pauses only ever add time: the best run of each is the figure.
  std::map<int, Run> best;
  for (int i = 0; i < kRuns; ++i) {
    for (int units : {1, kUnits}) {
      const Run run = UploadAtOnce(folder, file, units);
      if (!run.ok) {
        std::printf("%d units, run %d: %s\n", units, i + 1, run.error.c_str());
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
}  // namespace sparvane::bench

int main() {
  return sparvane::bench::Main();
}
