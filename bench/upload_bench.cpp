// Uploads a 128 KiB image to a simulated SAM C21 twice:
// - unpaced, on a virtual clock: what the host side costs, as image bytes per
//   second of the process's CPU time (the simulated unit's share included;
//   the best of a few runs);
// - paced at the line's rate on the real clock, with the unit's page write
//   time: the upload's wall time over the time its bytes need on the wire plus
//   the unit's programming time (1.0 = the host adds nothing).
// The last two lines of the output are the two figures.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/clock.h"
#include "channel/bla_chan.h"
#include "files/hex_file.h"
#include "jobs/job_table.h"
#include "jobs/upload_job.h"
#include "sim/profile.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"

namespace sparvane {
namespace {

constexpr int kImageBytes = 128 * 1024;
constexpr const char* kProfile = "samc21";
constexpr int kCpuRuns = 5;
constexpr int kPacedRuns = 3;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts what crosses the line, each byte at the rate the line runs at then,
// and the frames that make the unit program a page.
class CountingPort : public SerialPort {
 public:
  explicit CountingPort(std::unique_ptr<SerialPort> inner) : inner_(std::move(inner)) {}

  int Open(const PortName& name, int baud) override {
    int rc = inner_->Open(name, baud);
    errorText_ = inner_->ErrorText();
    name_ = name;
    baud_ = baud;
    return rc;
  }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  void SetReadTimeout(int ms) override { inner_->SetReadTimeout(ms); }
  int ReadByte(uint8_t& b) override {
    int n = inner_->ReadByte(b);
    if (n == 1) Count(1);
    return n;
  }
  void Write(const uint8_t* p, size_t n) override {
    Count(n);
    // A frame whose command carries the erase or write bit programs one page.
    if (n >= 4 && (p[0] & (frame::kErasePage | frame::kWritePage))) ++programmings;
    inner_->Write(p, n);
  }
  void PurgeRx() override { inner_->PurgeRx(); }
  Clock& LinkClock() override { return inner_->LinkClock(); }

  void Reset() {
    wireSeconds = 0;
    bytes = 0;
    programmings = 0;
  }

  double wireSeconds = 0;
  long bytes = 0;
  long programmings = 0;

 private:
  void Count(size_t n) {
    bytes += static_cast<long>(n);
    wireSeconds += 10.0 * static_cast<double>(n) / baud_;
  }
  std::unique_ptr<SerialPort> inner_;
};

struct Run {
  double seconds = 0;  // wall or CPU, as asked
  int result = -1;
  std::string error;
  double wireSeconds = 0;
  long bytes = 0;
  long programmings = 0;
};

// One upload of the file on a fresh unit; the time taken from the request to
// the job's end.
Run UploadOnce(const std::string& file, bool paced) {
  VirtualClock virtualClock;
  Clock& clock = paced ? RealClock() : static_cast<Clock&>(virtualClock);
  sim::Unit unit(*sim::FindProfile(kProfile), clock);
  auto counting =
      std::make_unique<CountingPort>(std::make_unique<sim::SimulatedPort>(unit, clock, paced));
  CountingPort* port = counting.get();
  CBLAchan ch{DefaultJobTable()};
  ch.AttachPort(std::move(counting));
  Run run;
  if (ch.OpenPortDevice("sim", sim::Unit::kBootBaud) != 0 || ch.StartWorker() != 0) {
    run.error = "no link: " + ch.errorText;
    return run;
  }
  unit.PowerOn();
  while (!ch.connected.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  port->Reset();
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  ch.RequestUpload(file, nullptr);
  while (ch.jobActive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpu1 = CpuSeconds();
  const auto wall1 = std::chrono::steady_clock::now();

  run.seconds = paced ? std::chrono::duration<double>(wall1 - wall0).count() : cpu1 - cpu0;
  run.result = ch.jobResult;
  run.error = ch.errorText + " " + ch.resultDetail;
  run.wireSeconds = port->wireSeconds;
  run.bytes = port->bytes;
  run.programmings = port->programmings;
  ch.StopWorker();
  return run;
}

int Main() {
  const sim::Profile& profile = *sim::FindProfile(kProfile);
  const sim::Layout layout = sim::LayoutOf(profile);
  THexFile image(static_cast<uint32_t>(layout.imageEnd));
  std::mt19937 random(1);
  for (int a = layout.imageStart; a < layout.imageStart + kImageBytes; ++a) {
    image.data[a] = static_cast<uint8_t>(random());
  }
  const std::string file =
      (std::filesystem::temp_directory_path() / "sparvane-upload-bench-240315A.hex").string();
  if (image.StoreHex(file) != 0) {
    std::printf("cannot write the image: %s\n", image.hexError.c_str());
    return 1;
  }

  // The best of a few runs: the first warms the caches and the allocator, and
  // a busy machine only ever adds time.
  Run cpu = UploadOnce(file, false);
  for (int i = 0; i < kCpuRuns; ++i) {
    Run again = UploadOnce(file, false);
    if (again.result != 0 || again.seconds < cpu.seconds) cpu = again;
  }
  // Paced runs take seconds each; this machine is a shared virtual one whose
  // pauses only ever add time, so the best of a few is the host's figure.
  Run wall = UploadOnce(file, true);
  for (int i = 1; i < kPacedRuns && wall.result == 0; ++i) {
    Run again = UploadOnce(file, true);
    if (again.result != 0 || again.seconds < wall.seconds) wall = again;
  }
  std::filesystem::remove(file);
  if (cpu.result != 0 || wall.result != 0) {
    std::printf("upload failed: %d %s / %d %s\n", cpu.result, cpu.error.c_str(), wall.result,
                wall.error.c_str());
    return 1;
  }

  const double writeSeconds = wall.programmings * profile.pageWriteUs * 1e-6;
  std::printf("unit %s, image %d bytes, page %d bytes\n", kProfile, kImageBytes, profile.pageSize);
  std::printf("unpaced: %.2f ms CPU for the upload job\n", cpu.seconds * 1e3);
  std::printf("paced: %.3f s wall; %ld bytes on the line %.3f s, %ld page programmings %.3f s\n",
              wall.seconds, wall.bytes, wall.wireSeconds, wall.programmings, writeSeconds);
  std::printf("unpaced throughput: %.1f MB/s of image per CPU second\n",
              kImageBytes / cpu.seconds / 1e6);
  std::printf("paced ratio at 115200 baud: %.4f\n",
              wall.seconds / (wall.wireSeconds + writeSeconds));
  return 0;
}

}  // namespace
}  // namespace sparvane

int main() {
  return sparvane::Main();
}
