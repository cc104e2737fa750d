// The host's jobs, run by its worker thread, against each simulated unit: the
// unit must take every sequence a real bootloader takes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "sim/sim_host.h"
#include "wait_until.h"

namespace sparvane::sim {
namespace {

namespace fs = std::filesystem;

// A profile and its sample image; a null file makes Firmware build one.
struct UnitFile {
  const char* profile;
  const char* file;
};

// The last entry reuses the first entry's image.
const UnitFile kUnits[] = {
    {"atmega128", "251201A+_Zentor4_sim.hex"},   {"atmega328", "251201A+_Zentor2C_sim.hex"},
    {"dspic30f4011", "251201A+_Pyron4_sim.hex"}, {"sh7047", nullptr},
    {"samc21", "251201A+_Zentor8_sim.hex"},      {"atmega-unknown", "251201A+_Zentor4_sim.hex"},
};

// The channel with its worker on a unit, connected.
class WorkerHost : public ChannelHost {
 public:
  explicit WorkerHost(const std::string& profile) : ChannelHost(profile) {}
  // Stops the worker on every exit path, including a failed ASSERT, so no thread outlives the
  // host.
  ~WorkerHost() { ch.StopWorker(); }

  bool Start() {
    if (ch.StartWorker() != 0) return false;
    unit.PowerOn();
    // True once the worker has connected to the freshly powered unit.
    return WaitUntil([this] { return ch.connected.load() != 0; });
  }
  // Waits for the job a request started; its jobResult.
  int Finish() {
    // -99 marks a job still active when WaitUntil gives up.
    if (!WaitUntil([this] { return ch.jobActive.load() == 0; })) return -99;
    return ch.jobResult;
  }
};

// The sample firmware of the unit, or for the SH-2 one made here: start vector,
// code up to the note, code behind the info block.
std::string Firmware(const UnitFile& u, const fs::path& dir) {
  if (u.file != nullptr) return (fs::path(SPARVANE_SOURCE_DIR) / "examples" / u.file).string();
  // 0x3000 bytes, with the eight vector bytes first.
  THexFile image(0x3000);
  const uint8_t vector[8] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0xE8, 0x00};
  std::copy(vector, vector + 8, image.data.begin());
  for (int a = 8; a < 0x3000; ++a) {
    // Bytes 0xF54..0xFFF keep the value THexFile's constructor gave them. The others are a*7 +
    // (a>>8) truncated, e.g. a=0x100 gives 0x701, stored as 0x01.
    if (a < 0xF54 || a >= 0x1000) image.data[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
  }
  const fs::path path = dir / "251201A+_Strato16_sim.hex";
  // Each call writes the image again, to the same path in the test's directory.
  EXPECT_EQ(image.StoreHex(path.string()), 0) << image.hexError;
  return path.string();
}

class SimJobs : public testing::TestWithParam<UnitFile> {
 protected:
  void SetUp() override {
    // One directory per process, removed again in TearDown.
    dir_ = fs::temp_directory_path() / ("sparvane-sim-jobs-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(SimJobs, UploadOnEveryVariantThenTheUnitRunsItsFirmware) {
  // Each profile runs three times, with the suffixes -empty, none and -corrupt, each time on a
  // fresh host.
  for (const char* variant : {"-empty", "", "-corrupt"}) {
    const std::string name = std::string(GetParam().profile) + variant;
    WorkerHost host(name);
    ASSERT_TRUE(host.Start()) << name;
    ASSERT_EQ(host.ch.RequestUpload(Firmware(GetParam(), dir_), "sim note"), REQUEST_OK);
    ASSERT_EQ(host.Finish(), 0) << name << ": " << host.ch.errorText << " / "
                                << host.ch.resultDetail;

    // Every byte of the image is in the unit's flash (the start vector of the
    // dsPIC30F and SH-2 kept in the info block instead).
    const Layout& l = host.unit.GetLayout();
    const Bytes flash = host.unit.GetMemories().flash;
    const THexFile& image = host.ch.hexImage;
    // Families 1 and 2 keep their first 8 bytes elsewhere, so the loop skips those.
    const bool words = host.unit.GetProfile().family == 1 || host.unit.GetProfile().family == 2;
    int compared = 0;
    for (int a = l.imageStart; a < l.imageEnd; ++a) {
      const uint8_t want = image.data[a];
      // 0xFF bytes are skipped. So are the note through the end of the info block, which is
      // written at the finish, and the code range, as in the download test.
      if (want == 0xFF || (words && a < 8)) continue;
      if (a >= l.noteAddress && a < l.infoAddress + l.infoSize) continue;
      if (a >= l.codeStart && a < l.codeEnd) continue;
      ASSERT_EQ(flash[a], want) << name << " at 0x" << std::hex << a;
      ++compared;
    }
    // More than 1000 compared bytes keeps the check from passing on an image that was skipped
    // almost entirely.
    EXPECT_GT(compared, 1000) << name;

    ASSERT_EQ(host.ch.RequestReadHead(), REQUEST_OK);
    ASSERT_EQ(host.Finish(), 0) << name;
    EXPECT_EQ(host.ch.head.firmwareState, 0) << name;
    EXPECT_EQ(host.ch.head.info[47], 0xA5) << name;

    // The worker's closing RESET restarts the unit, which now leaves for its firmware.
    EXPECT_EQ(host.ch.StopWorker(), 0);
    // Once the unit's probe window is over, nothing holds it in the bootloader, so it must be
    // running its firmware.
    host.clock.Advance(Unit::kProbeWindowUs + 50000);
    EXPECT_EQ(host.unit.GetStatus().mode, Mode::kApp) << name;
  }
}

TEST_P(SimJobs, DownloadGivesBackWhatWasUploaded) {
  WorkerHost host(std::string(GetParam().profile) + "-empty");
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(host.ch.RequestUpload(Firmware(GetParam(), dir_), nullptr), REQUEST_OK);
  ASSERT_EQ(host.Finish(), 0) << host.ch.errorText << " / " << host.ch.resultDetail;
  // Copied, because the download below overwrites hexImage.
  const std::vector<uint8_t> uploaded = host.ch.hexImage.data;

  const fs::path out = dir_ / (std::string(GetParam().profile) + ".hex");
  ASSERT_EQ(host.ch.RequestDownload(out.string()), REQUEST_OK);
  ASSERT_EQ(host.Finish(), 0) << host.ch.errorText << " / " << host.ch.resultDetail;
  const std::vector<uint8_t>& downloaded = host.ch.hexImage.data;
  ASSERT_EQ(downloaded.size(), uploaded.size());
  const Layout& l = host.unit.GetLayout();
  for (size_t i = 0; i < uploaded.size(); ++i) {
    const int a = static_cast<int>(i);
    if (a >= l.noteAddress && a < l.infoAddress + l.infoSize) continue;  // written at the finish
    if (a >= l.codeStart && a < l.codeEnd) continue;                     // the SH-2's bootloader
    // Here only family 1 skips its first 8 bytes.
    if (host.unit.GetProfile().family == 1 && a < 8) continue;  // the bootloader's own vector
    ASSERT_EQ(downloaded[i], uploaded[i]) << "at 0x" << std::hex << a;
  }
}

// Test names may hold only letters, digits and underscores, so "atmega-unknown" becomes
// "atmega_unknown".
INSTANTIATE_TEST_SUITE_P(SimUnits, SimJobs, testing::ValuesIn(kUnits), [](const auto& info) {
  std::string s = info.param.profile;
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
});

struct EepromCase {
  const char* profile;
  int start;
  int length;
};

class SimJobsEeprom : public testing::TestWithParam<EepromCase> {};

TEST_P(SimJobsEeprom, WriteThenReadBack) {
  const EepromCase c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("sparvane-sim-ee-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Bytes data(c.length);
  // Byte i is i*37 + 5 truncated (5, 42, 79, ...), so neighbouring bytes always differ.
  for (int i = 0; i < c.length; ++i) data[i] = static_cast<uint8_t>(i * 37 + 5);
  {
    // The temporary stream closes at the end of its block, so the file is complete before the job
    // reads it.
    std::ofstream(dir / "in.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), c.length);
  }
  WorkerHost host(c.profile);
  ASSERT_TRUE(host.Start());
  // The unit's EEPROM is checked directly first, then read back through the read job into out.bin.
  ASSERT_EQ(host.ch.RequestEepromWrite(c.start, c.length, (dir / "in.bin").string()), REQUEST_OK);
  ASSERT_EQ(host.Finish(), 0) << host.ch.errorText << " / " << host.ch.resultDetail;
  const Bytes ee = host.unit.GetMemories().eeprom;
  EXPECT_EQ(Bytes(ee.begin() + c.start, ee.begin() + c.start + c.length), data);

  ASSERT_EQ(host.ch.RequestEepromRead(c.start, c.length, (dir / "out.bin").string()), REQUEST_OK);
  ASSERT_EQ(host.Finish(), 0) << host.ch.errorText << " / " << host.ch.resultDetail;
  std::ifstream in(dir / "out.bin", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), data);
  fs::remove_all(dir);
}

// 0x3C + 10 ends at 0x46, across 0x40; 0x1F0 + 200 ends at 0x2B8; 0x100 + 70 ends at 0x146.
INSTANTIATE_TEST_SUITE_P(SimUnits, SimJobsEeprom,
                         testing::Values(EepromCase{"atmega128", 0x3C, 10},
                                         EepromCase{"atmega128", 0x1F0, 200},
                                         EepromCase{"samc21", 0x3C, 10},
                                         EepromCase{"samc21", 0x100, 70}));

}  // namespace
}  // namespace sparvane::sim
