// The whole command-line upload as a technician runs it: build/sparvane-sim
// serves a paced SAM C21 on a pseudo-terminal, build/sparvane-cli uploads a
// 128 KiB image to it. The wall time from the unit's power-on to the tool's
// exit is set against what no host can shorten: the bytes' time on the wire
// and the unit's programming time (both counted by the simulator), and the
// waits the protocol itself prescribes on this path. The last line is
// wall / (wire + programming + fixed waits); 1.0 = the host adds nothing. The
// line before it also takes out the simulator's own delay on a busy machine.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cli_bench_util.h"

namespace sparvane::bench {
namespace {

constexpr int kImageBytes = 128 * 1024;
constexpr const char* kProfile = "samc21";
constexpr int kRuns = 3;

// The protocol's own waits on this path: three head reads (before the checks,
// the upload's first step, after the upload) each wait 100 ms for a second
// acknowledge of the tunnel probe from a unit that sends one; the connect
// sleeps 1 ms after the probe and 5 ms once linked; the stop sleeps 30 ms
// after the closing commands.
constexpr double kFixedWaitsS = 3 * 0.100 + 0.001 + 0.005 + 0.030;

struct Counters {
  double wireS = 0;
  double workS = 0;
  double lateS = 0;  // the simulator's own delay: its loop woke late on a busy machine
};

double Field(const std::string& out, size_t from, const std::string& name) {
  const size_t at = out.find(" " + name + "=", from);
  return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + name.size() + 2, nullptr);
}

// The simulator's status line: its wire and work time so far.
bool ReadCounters(ChildProcess& sim, Counters& c) {
  const size_t from = sim.Out().size();
  sim.Write("status\n");
  auto line = [&] {
    const size_t at = sim.Out().find("late-us=", from);
    return at != std::string::npos && sim.Out().find('\n', at) != std::string::npos;
  };
  if (!sim.WaitFor(line, std::chrono::seconds(10))) return false;
  c.wireS = Field(sim.Out(), from, "wire-us") * 1e-6;
  c.workS = Field(sim.Out(), from, "work-us") * 1e-6;
  c.lateS = Field(sim.Out(), from, "late-us") * 1e-6;
  return true;
}

struct Run {
  bool ok = false;
  std::string error;
  double startS = 0;  // from the tool's start to its prompt
  double wallS = 0;   // from the power-on to the tool's exit
  double wireS = 0;
  double workS = 0;
  double lateS = 0;
  double Limit() const { return wireS + workS + kFixedWaitsS; }
  double Ratio() const { return wallS / Limit(); }
};

Run UploadOnce(const BenchFolder& folder, const std::string& file) {
  Run run;
  const std::string link = folder.Path("unit");
  std::string error;
  const std::unique_ptr<ChildProcess> sim = StartUnit(folder, kProfile, link, error);
  if (!sim) {
    run.error = "the simulator did not start: " + error;
    return run;
  }
  const Clock::time_point started = Clock::now();
  const std::unique_ptr<ChildProcess> cli = StartUpload(folder, "--port", link, file);
  if (!cli->WaitForOut("\"event\":\"prompt\"", std::chrono::seconds(30))) {
    run.error = "the tool did not ask for the unit: " + cli->Err();
    return run;
  }
  const Clock::time_point prompted = Clock::now();
  Counters before;
  if (!ReadCounters(*sim, before)) {
    run.error = "no status from the simulator";
    return run;
  }
  sim->Write("power-cycle\n");
  const Clock::time_point powered = Clock::now();
  const Clock::time_point ended = WaitForEnd(*cli, std::chrono::seconds(300));
  Counters after;
  const int code = cli->Wait();
  if (code != 0 || !ReadCounters(*sim, after)) {
    run.error = "upload failed (exit code " + std::to_string(code) + "): " + cli->Err();
    return run;
  }
  StopUnit(*sim);
  run.ok = true;
  run.startS = SecondsBetween(started, prompted);
  run.wallS = SecondsBetween(powered, ended);
  run.wireS = after.wireS - before.wireS;
  run.workS = after.workS - before.workS;
  run.lateS = after.lateS - before.lateS;
  return run;
}

int Main() {
  const BenchFolder folder("sparvane-cli-bench");
  if (!folder.Made()) {
    std::printf("no temporary folder\n");
    return 1;
  }
  const std::string file = folder.WriteImage(kProfile, kImageBytes);
  if (file.empty()) return 1;

  // A shared machine's pauses only ever add time: the best run is the figure.
  Run best;
  for (int i = 0; i < kRuns; ++i) {
    const Run run = UploadOnce(folder, file);
    if (!run.ok) {
      std::printf("run %d: %s\n", i + 1, run.error.c_str());
      return 1;
    }
    std::printf("run %d: %.3f s wall, ratio %.4f (simulator late %.3f s)\n", i + 1, run.wallS,
                run.Ratio(), run.lateS);
    if (!best.ok || run.Ratio() < best.Ratio()) best = run;
  }

  std::printf("unit %s on a pseudo-terminal, image %d bytes\n", kProfile, kImageBytes);
  std::printf("tool start to prompt: %.3f s (not counted)\n", best.startS);
  std::printf(
      "power-on to exit: %.3f s wall; wire %.3f s, programming %.3f s, fixed waits %.3f s\n",
      best.wallS, best.wireS, best.workS, kFixedWaitsS);
  std::printf("the simulator's own delay (its loop woke late): %.3f s; without it %.4f\n",
              best.lateS, (best.wallS - best.lateS) / best.Limit());
  std::printf("cli upload ratio on a pty: %.4f\n", best.Ratio());
  return 0;
}

}  // namespace
}  // namespace sparvane::bench

int main() {
  return sparvane::bench::Main();
}
