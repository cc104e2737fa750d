// The jobs on a noisy line: simulated units that lose and damage bytes at a set
// rate per byte, both ways, each job run many times from a fresh unit, and each
// outcome judged by the unit's own memory (never by what the host read back):
// - false success: the job reported success, but the unit's memory (upload,
//   EEPROM write) or the file (download, EEPROM read) is not what it should be;
// - false blame: the verification or the bootloader check failed, but the
//   unit's flash holds the image or its bootloader is the reference one.
// Everything runs in-process on virtual time, so a few hundred jobs take a
// minute or two. The seeds are fixed: a rerun gives the same table.
//
// Run it from the build folder:
//   ninja noise_reliability && bench/noise_reliability [--runs N] [--rates 3e-5,1e-4,5e-4]
// The same noise on a pseudo-terminal, to try by hand:
//   sparvane-sim --profile atmega328 --link /tmp/unit --fault drop=1e-4 --fault corrupt=1e-4
// The exit status is 1 when any false success or false blame occurred, 0 otherwise.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "channel/bla_chan.h"
#include "files/hex_file.h"
#include "jobs/info_layout.h"
#include "jobs/job_table.h"
#include "sim/profile.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kEeStart = 0x1F0;  // crosses EEPROM pages
constexpr int kEeLength = 200;
constexpr auto kJobLimit = std::chrono::seconds(120);  // real time; a job past it hangs

const char* const kVerifyBlame = "Verifying - doesn't match (repeatly), UNFINISHED...";
const char* const kBootloaderBlame = "BOOTLOADER verify FAIL";

// One unit on a virtual-time link and the host's channel with its worker. The
// channel goes first.
struct Link {
  Link(const sim::Profile& p, const std::string& referenceDir) : unit(p, clock) {
    ch.AttachPort(std::make_unique<sim::SimulatedPort>(unit, clock));
    ch.referenceDir = referenceDir;
  }
  ~Link() { ch.StopWorker(); }

  bool Connect() {
    if (ch.OpenPortDevice("sim", sim::Unit::kBootBaud) != 0 || ch.StartWorker() != 0) return false;
    unit.PowerOn();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ch.connected.load()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The job's result, or nothing when it did not end.
  bool Run(const std::function<int()>& request) {
    if (request() != REQUEST_OK) return false;
    const auto limit = std::chrono::steady_clock::now() + kJobLimit;
    while (ch.jobActive.load()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  VirtualClock clock;
  sim::Unit unit;
  CBLAchan ch{DefaultJobTable()};
};

struct Outcome {
  bool ok = false;
  std::string failure;  // errorText, or what kept the job from running
  bool falseSuccess = false;
  bool falseBlame = false;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 r(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(r());
  return b;
}

// What a bench needs once per unit: the image to upload, the reference
// bootloader and the folder for the files.
struct Setup {
  explicit Setup(const sim::Profile& p) : profile(p), layout(sim::LayoutOf(p)) {
    std::string pattern = (fs::temp_directory_path() / "sparvane-noise-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    fs::create_directories(dir / "TESTBL");
    // The unit's own bootloader as the reference image.
    const Bytes flash = sim::InitialMemories(p).flash;
    THexFile reference(static_cast<uint32_t>(p.flashSize));
    std::copy(flash.begin() + layout.bootStart, flash.end(),
              reference.data.begin() + layout.bootStart);
    char name[32];
    std::snprintf(name, sizeof name, "0x%04x-sim.hex", p.hardwareKey);
    reference.StoreHex((dir / "TESTBL" / name).string());
    // A full image of random code.
    image = Random(static_cast<size_t>(layout.imageEnd), 11);
    std::fill(image.begin(), image.begin() + layout.imageStart, uint8_t{0xFF});
    THexFile hex(static_cast<uint32_t>(layout.imageEnd));
    std::copy(image.begin(), image.end(), hex.data.begin());
    imageFile = (dir / "240315A+_Zentor_noise.hex").string();
    hex.StoreHex(imageFile);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string File(const char* name) const { return (dir / name).string(); }

  const sim::Profile& profile;
  const sim::Layout layout;
  fs::path dir;
  Bytes image;
  std::string imageFile;
};

bool Equal(const Bytes& a, size_t at, const Bytes& b, size_t from, size_t n) {
  return a.size() >= at + n && b.size() >= from + n &&
         std::equal(a.begin() + at, a.begin() + at + n, b.begin() + from);
}

// The unit's flash against the image, head areas left out (the finish step writes them).
bool ImageOnUnit(const Setup& s, const Bytes& flash) {
  const sim::Layout& l = s.layout;
  for (int a = l.imageStart; a < l.imageEnd; ++a) {
    const bool head = (a >= l.noteAddress && a < l.noteAddress + kNoteSize) ||
                      (a >= l.infoAddress && a < l.infoAddress + l.infoSize);
    if (!head && flash[a] != s.image[a]) return false;
  }
  return true;
}

bool BootloaderIntact(const Setup& s, const Bytes& flash) {
  const Bytes factory = sim::InitialMemories(s.profile).flash;
  return std::equal(flash.begin() + s.layout.bootStart, flash.end(),
                    factory.begin() + s.layout.bootStart);
}

// A failed job's text, and whether its check failed on a unit whose memory is
// right; false when the job succeeded.
bool Failed(const Setup& s, Link& link, Outcome& o) {
  if (link.ch.jobResult == 0) return false;
  o.failure = link.ch.errorText;
  const Bytes flash = link.unit.GetMemories().flash;
  o.falseBlame = (o.failure == kBootloaderBlame && BootloaderIntact(s, flash)) ||
                 (o.failure == kVerifyBlame && ImageOnUnit(s, flash));
  return true;
}

using Job = Outcome (*)(const Setup&, const sim::Faults&, int run);

Outcome Upload(const Setup& s, const sim::Faults& noise, int) {
  Outcome o;
  Link link(s.profile, (s.dir / "TESTBL").string());
  if (!link.Connect()) return {false, "no connection"};
  link.unit.SetFaults(noise);
  // A full note of 'N', given with the request as a front end gives it.
  const std::string note(kNoteSize, 'N');
  if (!link.Run([&] { return link.ch.RequestUpload(s.imageFile, nullptr, note); })) {
    return {false, "job did not end"};
  }
  if (Failed(s, link, o)) return o;
  o.ok = true;
  const Bytes flash = link.unit.GetMemories().flash;
  const sim::Layout& l = s.layout;
  const DeviceHead& h = link.ch.head;
  o.falseSuccess =
      !ImageOnUnit(s, flash) ||
      !Equal(flash, l.infoAddress, Bytes(h.info.begin(), h.info.end()), 0, INFO_SIZE) ||
      flash[l.infoAddress + INFO_BOOT_STATE] != kStableFirmware ||
      !Equal(flash, l.noteAddress, Bytes(kNoteSize, 0x4E), 0, kNoteSize);
  return o;
}

Outcome Download(const Setup& s, const sim::Faults& noise, int run) {
  Outcome o;
  Link link(s.profile, (s.dir / "TESTBL").string());
  if (!link.Connect()) return {false, "no connection"};
  link.unit.SetFaults(noise);
  const std::string file = s.File(("download" + std::to_string(run) + ".hex").c_str());
  if (!link.Run([&] { return link.ch.RequestDownload(file); })) return {false, "job did not end"};
  if (Failed(s, link, o)) return o;
  o.ok = true;
  const Bytes flash = link.unit.GetMemories().flash;
  THexFile got(static_cast<uint32_t>(link.ch.head.imageSize));
  const int start = link.ch.head.imageStart;
  const int end = link.ch.head.imageSize;
  o.falseSuccess = got.LoadHex(file) != 0 ||
                   !Equal(flash, static_cast<size_t>(start), got.data, static_cast<size_t>(start),
                          static_cast<size_t>(end - start));
  fs::remove(file);
  return o;
}

Outcome EepromWrite(const Setup& s, const sim::Faults& noise, int run) {
  Outcome o;
  Link link(s.profile, (s.dir / "TESTBL").string());
  if (!link.Connect()) return {false, "no connection"};
  const Bytes data = Random(kEeLength, 100 + static_cast<uint32_t>(run));
  const std::string file = s.File("ee-in.bin");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  link.unit.SetFaults(noise);
  if (!link.Run([&] { return link.ch.RequestEepromWrite(kEeStart, kEeLength, file); })) {
    return {false, "job did not end"};
  }
  if (Failed(s, link, o)) return o;  // the head read checks the bootloader
  o.ok = true;
  o.falseSuccess = !Equal(link.unit.GetMemories().eeprom, kEeStart, data, 0, kEeLength);
  return o;
}

Outcome EepromRead(const Setup& s, const sim::Faults& noise, int run) {
  Outcome o;
  Link link(s.profile, (s.dir / "TESTBL").string());
  sim::Memories m = link.unit.GetMemories();
  const Bytes data = Random(m.eeprom.size(), 200 + static_cast<uint32_t>(run));
  m.eeprom = data;
  std::string error;
  if (link.unit.SetMemories(m, error) != 0) return {false, error};
  if (!link.Connect()) return {false, "no connection"};
  link.unit.SetFaults(noise);
  const std::string file = s.File(("ee-out" + std::to_string(run) + ".bin").c_str());
  if (!link.Run([&] { return link.ch.RequestEepromRead(kEeStart, kEeLength, file); })) {
    return {false, "job did not end"};
  }
  if (Failed(s, link, o)) return o;
  o.ok = true;
  o.falseSuccess = !Equal(ReadFile(file), 0, link.unit.GetMemories().eeprom, kEeStart, kEeLength);
  fs::remove(file);
  return o;
}

struct Row {
  const char* job;
  const char* profile;
  Job run;
};

const Row kRows[] = {
    {"upload", "atmega328", Upload},             // basic command set: pages read back
    {"upload", "atmega128", Upload},             // advanced: the unit checks its pages
    {"download", "atmega328", Download},         // with the bootloader check of the head read
    {"EEPROM write", "atmega128", EepromWrite},  // two-wire, byte by byte
    {"EEPROM write", "samc21", EepromWrite},     // direct block access
    {"EEPROM read", "atmega128", EepromRead},
    {"EEPROM read", "samc21", EepromRead},
};

struct Tally {
  int runs = 0, ok = 0, failed = 0, falseSuccess = 0, falseBlame = 0;
  std::map<std::string, int> failures;
};

std::vector<double> ParseRates(const std::string& text) {
  std::vector<double> rates;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    rates.push_back(std::strtod(item.c_str(), nullptr));
  return rates;
}

int Main(int argc, char** argv) {
  int runs = 30;
  std::vector<double> rates = {3e-5, 1e-4, 5e-4};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rates") == 0) rates = ParseRates(argv[i + 1]);
  }
  // No marker files of this machine: the upload verifies as it does in the field.
  const fs::path markers = fs::temp_directory_path() / "sparvane-noise-no-markers";
  fs::create_directories(markers);
  setenv("SPARVANE_MARKER_DIR", markers.c_str(), 1);

  std::printf("%-8s %-13s %-10s %5s %5s %6s %6s %6s  %s\n", "rate", "job", "unit", "runs", "ok",
              "failed", "false+", "blame", "failures");
  int wrong = 0;
  double upload3e5 = -1;
  for (size_t r = 0; r < rates.size(); ++r) {
    for (const Row& row : kRows) {
      Setup setup(*sim::FindProfile(row.profile));
      Tally t;
      for (int i = 0; i < runs; ++i) {
        sim::Faults noise;
        noise.dropRate = noise.corruptRate = rates[r];
        noise.seed = static_cast<uint32_t>(1000003 * (r + 1) + 7919 * (&row - kRows) + i);
        const Outcome o = row.run(setup, noise, i);
        ++t.runs;
        if (o.ok) {
          ++t.ok;
        } else {
          ++t.failed;
          ++t.failures[o.failure];
        }
        t.falseSuccess += o.falseSuccess;
        t.falseBlame += o.falseBlame;
      }
      std::string texts;
      for (const auto& [text, n] : t.failures) {
        texts += (texts.empty() ? "" : "; ") + std::to_string(n) + "x \"" + text + "\"";
      }
      std::printf("%-8.0e %-13s %-10s %5d %5d %6d %6d %6d  %s\n", rates[r], row.job, row.profile,
                  t.runs, t.ok, t.failed, t.falseSuccess, t.falseBlame, texts.c_str());
      std::fflush(stdout);
      wrong += t.falseSuccess + t.falseBlame;
      if (rates[r] == 3e-5 && std::strcmp(row.job, "upload") == 0) {
        upload3e5 = std::min(upload3e5 < 0 ? 1.0 : upload3e5, double(t.ok) / t.runs);
      }
    }
  }
  if (upload3e5 >= 0)
    std::printf("uploads at 3e-5: lowest success share %.1f %%\n", upload3e5 * 100);
  std::printf("false successes and false blames: %d\n", wrong);
  return wrong == 0 ? 0 : 1;
}

}  // namespace
}  // namespace sparvane

int main(int argc, char** argv) {
  return sparvane::Main(argc, argv);
}
