// The series cycle of `sparvane-cli auto` on one port, with three simulated
// units plugged in one after another, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_auto.h"
#include "app/cli_exit_codes.h"
#include "app/cli_process.h"
#include "base/clock.h"
#include "channel/bla_chan.h"
#include "jobs/job_table.h"
#include "kept_records.h"
#include "scoped_env.h"
#include "sim/profile.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace sparvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The bench's cable: one unit at a time is plugged into it.
class BenchCable : public SerialPort {
 public:
  // Holds the clock by reference, so the bench's VirtualClock must outlive the cable; each
  // simulated port made by Plug runs on the same clock.
  explicit BenchCable(Clock& clock) : clock_(clock) {}

  // Swaps in a fresh SimulatedPort for the given unit. If the channel already has the cable open,
  // the new port is opened with the remembered name and baud and given the last read timeout, so
  // the next unit appears on a line that stays open at the channel's current rate.
  void Plug(sim::Unit& unit) {
    std::lock_guard lock(mutex_);
    inner_ = std::make_unique<sim::SimulatedPort>(unit, clock_);
    if (open_) inner_->Open(name_, baud_);
    inner_->SetReadTimeout(timeoutMs_);
  }

  // Keeps the open flag, name and baud so a later Plug can reopen the next unit's port the same
  // way. It also copies the inner port's error text.
  int Open(const PortName& name, int baud) override {
    std::lock_guard lock(mutex_);
    open_ = true;
    name_ = name;
    baud_ = baud;
    const int rc = inner_->Open(name, baud);
    errorText_ = inner_->ErrorText();
    return rc;
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    open_ = false;
    inner_->Close();
  }
  // Reads the atomic flag without taking the mutex.
  bool IsOpen() const override { return open_; }
  // Returns 0 while the cable is closed. Bench polls it to see when the channel's search has come
  // back to the boot rate.
  int LineBaud() {
    std::lock_guard lock(mutex_);
    return open_ ? baud_ : 0;
  }
  void SetReadTimeout(int ms) override {
    std::lock_guard lock(mutex_);
    timeoutMs_ = ms;
    inner_->SetReadTimeout(ms);
  }
  // Every use of inner_ takes mutex_, because Plug can replace inner_ from the test thread while
  // the channel's worker may be using the cable.
  int ReadByte(uint8_t& b) override {
    std::lock_guard lock(mutex_);
    return inner_->ReadByte(b);
  }
  void Write(const uint8_t* p, size_t n) override {
    std::lock_guard lock(mutex_);
    inner_->Write(p, n);
  }
  void PurgeRx() override {
    std::lock_guard lock(mutex_);
    inner_->PurgeRx();
  }
  Clock& LinkClock() override { return clock_; }

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::unique_ptr<sim::SimulatedPort> inner_;
  // Atomic because IsOpen reads it without the lock.
  std::atomic<bool> open_{false};
  PortName name_;
  int baud_ = 0;
  int timeoutMs_ = 0;
};

// The technician: when the cycle waits for the line to go quiet, the unit on it
// is powered off and the next one plugged in and powered on.
class Bench : public cli::SeriesPort {
 public:
  // Builds one unit per profile name on the shared virtual clock; an unknown name is dereferenced
  // unchecked. The first unit is plugged in before the cable is handed to the channel.
  explicit Bench(const std::vector<std::string>& profiles) {
    for (const std::string& name : profiles)
      units.push_back(std::make_unique<sim::Unit>(*sim::FindProfile(name), clock));
    auto cable = std::make_unique<BenchCable>(clock);
    cable_ = cable.get();
    cable_->Plug(*units[0]);
    ch.AttachPort(std::move(cable));
  }
  // Stops the channel's worker first, so no thread is still using the cable or units while the
  // members are torn down.
  ~Bench() override { ch.StopWorker(); }

  ::testing::AssertionResult Start() {
    // The port is opened at the units' boot rate and the worker started before the first unit is
    // powered on, so the unit starts on an open line.
    if (ch.OpenPortDevice("bench", sim::Unit::kBootBaud) != 0 || ch.StartWorker() != 0)
      return ::testing::AssertionFailure() << ch.errorText;
    units[0]->PowerOn();
    return ::testing::AssertionSuccess();
  }

  CBLAchan& Channel() override { return ch; }
  const std::string& Name() const override { return name_; }
  // With up=true it waits for the channel to connect. With up=false the current unit is done: it
  // is powered off, the bench waits for the channel to drop and return to the boot rate, and then
  // the next unit is plugged in.
  int WaitLink(bool up) override {
    if (up) {
      // All units done: the technician presses Ctrl-C.
      if (plugged_ >= units.size()) return cli::kExitStopped;
      return WaitUntil([&] { return ch.connected.load() != 0; }) ? cli::kExitOk
                                                                 : cli::kExitCommunication;
    }
    // Assumes a down wait comes only while plugged_ still indexes a unit.
    units[plugged_]->PowerOff();
    // Unplugging one unit and plugging in the next takes the technician longer
    // than the channel's search takes to come back to the rate units announce at.
    if (!WaitUntil(
            [&] { return ch.connected.load() == 0 && cable_->LineBaud() == sim::Unit::kBootBaud; }))
      return cli::kExitCommunication;
    // After the last unit nothing is plugged, so the cable keeps the powered-off unit.
    if (++plugged_ < units.size()) {
      cable_->Plug(*units[plugged_]);
      units[plugged_]->PowerOn();
    }
    return cli::kExitOk;
  }
  // A request the channel does not accept counts as an internal error. Otherwise it waits for the
  // job to finish and maps the channel's failure kind to an exit code.
  int RunJob(const std::function<int()>& request) override {
    if (request() != REQUEST_OK) return cli::kExitInternal;
    if (!WaitUntil([&] { return ch.jobActive.load() == 0; })) return cli::kExitCommunication;
    return cli::ExitCodeOfJob(ch.failureKind);
  }
  // Records every question and always answers no. The tests expect the list to stay empty, meaning
  // no upload needed confirmation.
  bool Ask(const UploadCheck& check) override {
    questions.push_back(check.text);
    return false;
  }

  // Declared before units and ch, so it is built before anything that takes it.
  VirtualClock clock;
  std::vector<std::unique_ptr<sim::Unit>> units;
  std::vector<std::string> questions;
  CBLAchan ch{DefaultJobTable()};

 private:
  BenchCable* cable_ = nullptr;
  size_t plugged_ = 0;
  std::string name_ = "bench";
};

std::string Sample(const std::string& name) {
  return std::string(SPARVANE_SOURCE_DIR) + "/examples/" + name;
}

// The text the sample files repeat as their code (scripts/make-examples).
std::string SampleCode(const std::string& hardware) {
  return "Sparvane sample firmware " + hardware + " 251201A+. ";
}

// False when the flash is shorter than the code; otherwise it compares the leading bytes only.
bool FlashStartsWith(const sim::Unit& unit, const std::string& code) {
  const std::vector<uint8_t> flash = unit.GetMemories().flash;
  return flash.size() >= code.size() && std::equal(code.begin(), code.end(), flash.begin());
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The Zentor2C sample sits two folders deep under zentor2, so the detector must search below the
// hardware folder.
TEST(Series, ThreeUnitsOneAfterAnotherEachGetTheirFirmware) {
  TempDir root;
  const testing::ScopedEnv data("XDG_DATA_HOME", root.File("data"));
  fs::create_directories(root.File("zentor4"));
  fs::create_directories(root.File("zentor2/cal_3"));
  fs::copy_file(Sample("251201A+_Zentor4_sim.hex"), root.File("zentor4/251201A+_Zentor4_sim.hex"));
  // An older file beside it: the newest is taken.
  fs::copy_file(Sample("251201A+_Zentor4_sim.hex"), root.File("zentor4/240101A_Zentor4_sim.hex"));
  fs::copy_file(Sample("251201A+_Zentor2C_sim.hex"),
                root.File("zentor2/cal_3/251201A+_Zentor2C_sim.hex"));

  // The expectations below pair atmega128 with the Zentor4 sample and atmega328 with Zentor2C, so
  // each unit's profile picks its firmware.
  Bench bench({"atmega128", "atmega328", "atmega128"});
  ASSERT_TRUE(bench.Start());
  cli::Reporter out(true);
  AutoDetector detector(root.Path());
  cli::SeriesLog log(root.File("log/series.csv"));
  std::string error;
  ASSERT_EQ(log.Open(error), 0) << error;

  EXPECT_EQ(cli::RunSeries(out, bench, detector, log, cli::AutoOptions{}), cli::kExitOk);

  EXPECT_TRUE(FlashStartsWith(*bench.units[0], SampleCode("Zentor4")));
  EXPECT_TRUE(FlashStartsWith(*bench.units[1], SampleCode("Zentor2C")));
  EXPECT_TRUE(FlashStartsWith(*bench.units[2], SampleCode("Zentor4")));
  EXPECT_TRUE(bench.questions.empty()) << bench.questions[0];

  const std::vector<std::string> lines = Lines(log.Path());
  // One header line plus one line per unit.
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 returning 0 means the line starts with the header.
  EXPECT_EQ(lines[0].rfind("time,port,serial,", 0), 0u) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(",uploaded,"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("251201A+_Zentor"), std::string::npos) << lines[i];
  }
  // lines[2] is the second unit, the atmega328, since the header is lines[0].
  EXPECT_NE(lines[2].find("0x1088"), std::string::npos) << lines[2];
  // Each upload kept its programming record.
  const std::vector<ProgrammingRecord> kept = testing::KeptRecords(root.File("data"));
  ASSERT_EQ(kept.size(), 3u);
  for (const ProgrammingRecord& r : kept) {
    EXPECT_EQ(r.failureKind, "ok");
    EXPECT_EQ(r.versionStamp, "251201A+");
  }
}

TEST(Series, AUnitWithTheSameVersionIsLeftAloneAndLogged) {
  TempDir root;
  const testing::ScopedEnv data("XDG_DATA_HOME", root.File("data"));
  fs::create_directories(root.File("zentor4"));
  // The simulated unit holds 240314C+.
  fs::copy_file(Sample("251201A+_Zentor4_sim.hex"), root.File("zentor4/240314C+_Zentor4_sim.hex"));
  Bench bench({"atmega128"});
  ASSERT_TRUE(bench.Start());
  const std::vector<uint8_t> before = bench.units[0]->GetMemories().flash;
  cli::Reporter out(true);
  AutoDetector detector(root.Path());
  cli::SeriesLog log(root.File("series.csv"));
  std::string error;
  ASSERT_EQ(log.Open(error), 0) << error;

  EXPECT_EQ(cli::RunSeries(out, bench, detector, log, cli::AutoOptions{}), cli::kExitOk);

  EXPECT_EQ(bench.units[0]->GetMemories().flash, before);
  const std::vector<std::string> lines = Lines(log.Path());
  // Header plus the single unit's up-to-date line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(",up-to-date,"), std::string::npos) << lines[1];
}

// The command itself, on a simulated unit of its own and the README's sample tree.
TEST(SeriesCommand, UploadsTheSampleAndEndsOnCtrlC) {
  TempDir tmp;
  const std::string log = tmp.File("series.csv");
  const std::string cli = std::string(SPARVANE_BINARY_DIR) + "/sparvane-cli";
  testing::ChildProcess::Options options;
  // Both config and data folders point into the temporary folder, so the child process reads and
  // writes nothing outside it.
  options.env = {{"XDG_CONFIG_HOME", tmp.Path()}, {"XDG_DATA_HOME", tmp.Path()}};
  testing::ChildProcess child({cli, "--json", "--port", "sim:atmega128", "auto", "--root",
                               Sample("firmware"), "--log", log},
                              options);
  // The unit event on stdout, then the disconnect prompt on stderr, show that the upload is done
  // and the series is waiting for the next unit. SIGINT then ends it with exit code OK.
  ASSERT_TRUE(child.WaitForOut("\"event\":\"unit\"")) << child.Err();
  ASSERT_TRUE(child.WaitForErr("Disconnect the unit")) << child.Err();
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), cli::kExitOk) << child.Err();
  EXPECT_NE(child.Out().find("\"action\":\"uploaded\""), std::string::npos) << child.Out();
  EXPECT_NE(child.Out().find("\"units\":1,\"uploaded\":1"), std::string::npos) << child.Out();
  const std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 2u);
  // The log line carries the unit's old mark, followed by the chosen file's path, its mark and the
  // action.
  EXPECT_NE(lines[1].find(",240314C+,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("/zentor4/251201A+_Zentor4_sim.hex,251201A+,uploaded,"),
            std::string::npos)
      << lines[1];

  // A root that is not there is refused before any unit is touched.
  testing::ChildProcess missing(
      {cli, "--port", "sim:atmega128", "auto", "--root", tmp.File("none"), "--log", log}, options);
  // An absent root exits with the file error code.
  EXPECT_EQ(missing.Wait(), cli::kExitFile);
  EXPECT_NE(missing.Err().find("is not a folder"), std::string::npos) << missing.Err();
}

}  // namespace
}  // namespace sparvane
