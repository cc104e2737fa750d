// Loading a 1 MiB firmware image, as whole processes: `sparvane-cli hex-info`
// beside objcopy and srec_cat converting the same file to binary. Each program
// runs several times through measure_process (fork, exec, wait4); the table
// gives the best and the median wall time and the peak resident memory, and
// the ratios of the other programs to ours.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_process.h"
#include "files/hex_file.h"

namespace {

using sparvane::testing::ChildProcess;

// Nine runs each: once sorted by time, the best is sample 0 and the median is sample 4.
constexpr int kRuns = 9;
const std::string kMeasure = SPARVANE_BINARY_DIR "/bench/measure_process";
const std::string kCli = SPARVANE_BINARY_DIR "/sparvane-cli";

// One run as measure_process prints it: wall time in microseconds, peak resident KiB and exit
// status. The defaults stay when its output is not read, so that run has status -1 and counts as
// failed.
struct Sample {
  long long us = 0;
  long kib = 0;
  int status = -1;
};

// The program's full path from PATH; "" when it is not there.
std::string Which(const std::string& name) {
  // With PATH unset, only /usr/bin and /bin are searched.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string full = dir + "/" + name;
    // The first executable match in PATH order wins.
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// One run of argv under measure_process.
Sample Measure(const std::vector<std::string>& argv) {
  // The measured program and its arguments follow measure_process's own path, so measure_process
  // runs them as given.
  std::vector<std::string> args{kMeasure};
  args.insert(args.end(), argv.begin(), argv.end());
  ChildProcess measure(args, {});
  Sample s;
  // Output is parsed only when measure_process itself exited 0.
  if (measure.Wait() == 0)
    std::sscanf(measure.Out().c_str(), "%lld %ld %d", &s.us, &s.kib, &s.status);
  return s;
}

struct Result {
  std::string name;
  double bestMs = 0;
  double medianMs = 0;
  long kib = 0;
  bool ok = false;
};

Result Run(const std::string& name, const std::vector<std::string>& argv) {
  Result r{name};
  std::vector<Sample> samples;
  for (int i = 0; i < kRuns; ++i) samples.push_back(Measure(argv));
  // A single failing run marks the whole program failed, though its times are still computed.
  r.ok = std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.status == 0; });
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.us < b.us; });
  // With the samples sorted by time, the best is the first; for nine samples the median index is 9
  // / 2 = 4.
  r.bestMs = samples.front().us / 1000.0;
  r.medianMs = samples[samples.size() / 2].us / 1000.0;
  // The memory column is the largest peak over all runs, not the fastest run's peak.
  for (const Sample& s : samples) r.kib = std::max(r.kib, s.kib);
  return r;
}

void Table(const char* title, const std::vector<Result>& results) {
  std::printf("%s (%d runs each)\n", title, kRuns);
  std::printf("  %-34s %9s %9s %9s   %s\n", "program", "best ms", "median ms", "peak KiB",
              "ratio to ours (time best/median, memory)");
  // The first result is always sparvane-cli, and every ratio divides by it: objcopy at 12 ms best
  // against ours at 6 ms prints 2.00.
  const Result& ours = results.front();
  for (const Result& r : results) {
    std::printf("  %-34s %9.2f %9.2f %9ld", r.name.c_str(), r.bestMs, r.medianMs, r.kib);
    if (!r.ok) {
      std::printf("   FAILED\n");
      continue;
    }
    // Our own row is recognised by address and gets no ratio.
    if (&r == &ours) {
      std::printf("\n");
      continue;
    }
    std::printf("   %.2f / %.2f, %.2f\n", r.bestMs / ours.bestMs, r.medianMs / ours.medianMs,
                static_cast<double>(r.kib) / static_cast<double>(ours.kib));
  }
}

}  // namespace

int main() {
  const std::string objcopy = Which("objcopy");
  const std::string srecCat = Which("srec_cat");
  // srec_cat is needed before any table, because it writes the S-record copy.
  if (objcopy.empty() || srecCat.empty()) {
    std::fprintf(stderr, "objcopy and srec_cat are needed (packages binutils and srecord)\n");
    return 1;
  }
  char tmpl[] = "/tmp/bench-hex-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string hex = dir + "/image.hex";
  const std::string srec = dir + "/image.s37";
  const std::string bin = dir + "/out.bin";
  {
    // 0x100000 bytes, that is 1 MiB, filled from a generator with seed 1, so every run loads the
    // same content.
    sparvane::THexFile img(0x100000);
    std::mt19937 g(1);
    for (auto& b : img.data) b = static_cast<uint8_t>(g());
    if (img.StoreHex(hex) != 0) return 1;
  }
  // The S3 file for the second table, with 4-byte addresses. Only its exit status matters here.
  if (Measure({srecCat, hex, "-intel", "-o", srec, "-motorola", "-address-length=4",
               "-execution-start-address=0"})
          .status != 0) {
    return 1;
  }

  Table("1 MiB image as Intel HEX, 16-byte records",
        {Run("sparvane-cli hex-info", {kCli, "hex-info", hex}),
         Run("objcopy -I ihex -O binary", {objcopy, "-I", "ihex", "-O", "binary", hex, bin}),
         Run("srec_cat -intel -o -binary", {srecCat, hex, "-intel", "-o", bin, "-binary"})});
  Table("1 MiB image as S-records (S3)",
        {Run("sparvane-cli hex-info", {kCli, "hex-info", srec}),
         Run("objcopy -I srec -O binary", {objcopy, "-I", "srec", "-O", "binary", srec, bin}),
         Run("srec_cat -motorola -o -binary", {srecCat, srec, "-motorola", "-o", bin, "-binary"})});
  // A one-byte image, so the run time is mostly the program's fixed start-up cost.
  const std::string tiny = dir + "/tiny.hex";
  {
    sparvane::THexFile img(1);
    img.data[0] = 0;
    if (img.StoreHex(tiny) != 0) return 1;
  }
  Table("1 byte as Intel HEX",
        {Run("sparvane-cli hex-info", {kCli, "hex-info", tiny}),
         Run("objcopy -I ihex -O binary", {objcopy, "-I", "ihex", "-O", "binary", tiny, bin})});
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
