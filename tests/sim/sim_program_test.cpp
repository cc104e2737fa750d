// sparvane-sim as a real process on a pseudo-terminal, reached through the
// host's own serial port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "channel/posix_serial_port.h"
#include "sim/sim_host.h"

namespace sparvane::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes; the result is empty when the file can't be opened.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program with its standard input and output on pipes.
class SimProcess {
 public:
  SimProcess(const std::vector<std::string>& args, const fs::path& configHome) {
    // in carries the test's lines to the child's standard input; out brings its standard output
    // and error back.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    // In the child, the pipes become standard input, output and error, and the ends only the
    // parent uses are closed.
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      close(in[1]);
      close(out[0]);
      // Config files go under the test's directory, where the test later finds sparvane/ports.ini.
      setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      std::vector<char*> argv;
      std::string program = SPARVANE_BINARY_DIR "/sparvane-sim";
      argv.push_back(program.data());
      // execv takes non-const char pointers, so the arguments are copied into strings it may point
      // into.
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv failed; _exit ends the child without running the test process's
      // cleanup.
      _exit(127);
    }
    // The parent closes the child's ends, so a read on stdout_ sees end of file once the child is
    // gone.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~SimProcess() {
    // A program that was never waited for is terminated and reaped here.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(stdin_);
    close(stdout_);
  }

  void Send(const std::string& line) {
    std::string l = line + "\n";
    // Each command is one line; a short write fails the test.
    ASSERT_EQ(write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // Output until a line containing `text` arrived; false after a generous bound.
  bool WaitFor(const std::string& text) {
    // output_ keeps everything read so far, so text that arrived before an earlier WaitFor still
    // counts.
    auto limit = Clock::now() + std::chrono::seconds(20);
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > limit) return false;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[512];
        ssize_t n = read(stdout_, buf, sizeof buf);
        // End of file or error: the child closed its output, so only what came so far can still
        // match.
        if (n <= 0) return output_.find(text) != std::string::npos;
        output_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }

  // The exit code; -1 when it did not end within the bound.
  int Wait() {
    auto limit = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    // Drains the output while polling, so the child can't block on a full pipe before it exits.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > limit) return -1;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[512];
        ssize_t n = read(stdout_, buf, sizeof buf);
        if (n > 0) output_.append(buf, static_cast<size_t>(n));
      }
    }
    exited_ = true;
    char buf[512];
    // After the exit, the rest of the output is read up to end of file.
    for (ssize_t n; (n = read(stdout_, buf, sizeof buf)) > 0;) {
      output_.append(buf, static_cast<size_t>(n));
    }
    // A program ended by a signal yields -1, the same as one that never ended.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Output() const { return output_; }
  // Holds the program still, once it has stopped; Resume lets it go on.
  void Stop() {
    int status = 0;
    kill(pid_, SIGSTOP);
    // WUNTRACED makes waitpid return once the child has stopped, so Stop returns only when the
    // child is held.
    waitpid(pid_, &status, WUNTRACED);
  }
  void Resume() { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;
};

class SimProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(SPARVANE_BINARY_DIR "/sparvane-sim"))
        << "build the sparvane-sim target before test_sim";
    // One directory per process and test, cleared first so that leftovers from an earlier run
    // can't pass for this run's state.
    dir_ =
        fs::temp_directory_path() / ("sparvane-sim-test-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The channel on the pseudo-terminal, connected after a power cycle.
  bool Connect(CBLAchan& ch, SimProcess& sim) {
    // Opens the symlink the program creates under dir_.
    if (ch.OpenPortDevice((dir_ / "unit").string(), 57600) != 0) {
      ADD_FAILURE() << ch.errorText;
      return false;
    }
    // The power cycle makes the unit announce itself; TryConnect is retried for up to 20 s of real
    // time.
    sim.Send("power-cycle");
    auto limit = Clock::now() + std::chrono::seconds(20);
    while (!ch.connected.load() && Clock::now() < limit) {
      ch.Sleep(1);
      ch.TryConnect();
    }
    return ch.connected.load() != 0;
  }

  fs::path dir_;
};

TEST_F(SimProgram, ListsEveryProfile) {
  SimProcess sim({"--list-profiles"}, dir_);
  EXPECT_EQ(sim.Wait(), 0);
  std::string expect;
  // Exactly one line per profile, in Profiles() order, and nothing else.
  for (const Profile& p : Profiles()) expect += p.name + "\n";
  EXPECT_EQ(sim.Output(), expect);
}

// A fault given on the command line acts although the unit is powered on after
// the faults are set, and again for the connection.
TEST_F(SimProgram, SilentFaultFallsSilentAtItsFrame) {
  SimProcess sim(
      {"--profile", "atmega128-empty", "--link", (dir_ / "unit").string(), "--fault", "silent=3"},
      dir_);
  ASSERT_TRUE(sim.WaitFor("(COM")) << sim.Output();
  CBLAchan ch{DefaultJobTable()};
  ASSERT_TRUE(Connect(ch, sim));  // its NOP is the first frame
  int answered = 0;
  while (answered < 5 && ch.SendCmd(frame::NOP) == FRAME_OK) ++answered;
  // With silent=3, Connect's NOP is frame 1 and the loop's first NOP is frame 2; the loop's second
  // NOP goes unanswered, leaving one answered.
  EXPECT_EQ(answered, 1) << "the third frame goes unanswered";
  ch.ClosePort();
  sim.Send("quit");
  EXPECT_EQ(sim.Wait(), 0) << sim.Output();
}

TEST_F(SimProgram, RefusesBadArgumentsWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--profile", "atmega999", "--link", "x"}, "no profile \"atmega999\""},
      {{"--profile", "atmega128"}, "--link"},
      {{"--profile", "atmega128", "--link", "x", "--fault", "drop=2"}, "drop=2"},
      {{"--profile", "atmega128", "--link", "x", "--fault", "melt"}, "unknown fault"},
  };
  for (const Case& c : cases) {
    SimProcess sim(c.args, dir_);
    // Each refused argument list ends with code 2 and gives its reason in the output.
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_NE(sim.Output().find(c.says), std::string::npos) << sim.Output();
  }
}

TEST_F(SimProgram, ServesAUnitOnAPseudoTerminalAndKeepsItsState) {
  const fs::path link = dir_ / "unit";
  const fs::path state = dir_ / "state";
  // Both runs use the same arguments, so the second run finds the first run's state directory and
  // link name.
  const std::vector<std::string> args = {"--profile",   "atmega128-empty", "--link",
                                         link.string(), "--state",         state.string()};
  const Bytes written = {0xDE, 0xAD, 0xBE, 0xEF};
  {
    SimProcess sim(args, dir_);
    ASSERT_TRUE(sim.WaitFor("(COM1)")) << sim.Output();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(ReadText(dir_ / "sparvane" / "ports.ini").find("COM1=" + link.string()),
              std::string::npos);

    CBLAchan ch{DefaultJobTable()};
    ASSERT_TRUE(Connect(ch, sim));
    ASSERT_EQ(ReadHead(ch), 0) << ch.traceText;
    // The empty profile reports page size 256 and firmwareState 255.
    EXPECT_EQ(ch.head.pageSize, 256);
    EXPECT_EQ(ch.head.firmwareState, 255);
    // After connecting, the channel runs at 115200, not the 57600 it opened with.
    EXPECT_EQ(ch.Port()->Baud(), 115200);
    // Four bytes at 0x1000, looked for in the state files after quitting.
    ASSERT_EQ(ch.PatchPage(0x1000, written.data(), 4), 0) << ch.traceText;

    sim.Send("status");
    EXPECT_TRUE(sim.WaitFor("mode=bootloader baud=115200")) << sim.Output();
    ch.ClosePort();
    sim.Send("quit");
    EXPECT_EQ(sim.Wait(), 0) << sim.Output();
    // symlink_status checks the link itself, so even a dangling link would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the unit";
  }
  std::string flash = ReadText(state / "flash.bin");
  // The saved flash holds the full 0x20000 bytes, and the saved EEPROM 0x4000 bytes.
  ASSERT_EQ(flash.size(), 0x20000u);
  EXPECT_EQ(Bytes(flash.begin() + 0x1000, flash.begin() + 0x1004), written);
  EXPECT_EQ(ReadText(state / "eeprom.bin").size(), 0x4000u);
  EXPECT_NE(ReadText(state / "fuses.txt").find("2e ff ff c8"), std::string::npos);

  // The next run starts from what the last one left.
  SimProcess again(args, dir_);
  // The port keeps the number COM1 across runs.
  ASSERT_TRUE(again.WaitFor("(COM1)")) << again.Output() << " keeps its number";
  CBLAchan ch{DefaultJobTable()};
  ASSERT_TRUE(Connect(ch, again));
  ASSERT_EQ(ReadHead(ch), 0) << ch.traceText;
  // The second run returns the bytes, so they came from the saved state.
  ASSERT_EQ(ch.ReadPageData(0x1000, 4), 0);
  EXPECT_EQ(Bytes(ch.rxData, ch.rxData + 4), written);
}

// "quit" read in the same pass as the host's last frame: the change that frame
// made is kept. The simulator is held still while both wait for it.
TEST_F(SimProgram, QuitInThePassOfTheLastWriteKeepsTheWrite) {
  const fs::path state = dir_ / "state";
  const Bytes written = {0x12, 0x34, 0x56, 0x78};
  {
    SimProcess sim({"--profile", "atmega128-empty", "--link", (dir_ / "unit").string(), "--state",
                    state.string()},
                   dir_);
    ASSERT_TRUE(sim.WaitFor("(COM1)")) << sim.Output();
    CBLAchan ch{DefaultJobTable()};
    ASSERT_TRUE(Connect(ch, sim));
    ASSERT_EQ(ReadHead(ch), 0) << ch.traceText;
    // The address, read-page, address sequence that ChannelHost::ReadBytes also sends; the data
    // frame below goes to 0x1000.
    ASSERT_EQ(ch.SetAddress(0x1000), 0);
    ASSERT_EQ(ch.SendCmd(frame::NOP | frame::kReadPage), 0);
    ASSERT_EQ(ch.SetAddress(0x1000), 0);
    // The program is stopped before "quit" is written, so on resuming it finds both the command
    // and the host's frame waiting.
    sim.Stop();
    sim.Send("quit");
    // Unanswered while the simulator is stopped; every attempt waits on the line.
    ch.SendFrame(frame::SND_DATA | frame::kErasePage | frame::kWritePage, 4, written.data());
    // Once resumed, the program handles the frame and "quit" in one pass; the frame's own result
    // is left unchecked.
    sim.Resume();
    EXPECT_EQ(sim.Wait(), 0) << sim.Output();
    ch.ClosePort();
  }
  const std::string flash = ReadText(state / "flash.bin");
  ASSERT_EQ(flash.size(), 0x20000u);
  // The write reached the saved flash although "quit" came in the same pass.
  EXPECT_EQ(Bytes(flash.begin() + 0x1000, flash.begin() + 0x1004), written);
}

TEST_F(SimProgram, BadStateIsRefusedAndLeftAlone) {
  const fs::path state = dir_ / "state";
  fs::create_directories(state);
  {
    // fuses.txt holds a non-hex byte and flash.bin is far too short.
    std::ofstream(state / "fuses.txt") << "2e cc zz c8\n";
    std::ofstream(state / "flash.bin") << "short";
  }
  SimProcess sim(
      {"--profile", "atmega128", "--link", (dir_ / "unit").string(), "--state", state.string()},
      dir_);
  // Bad state ends with code 1, where bad arguments end with 2.
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_NE(sim.Output().find("\"zz\" is not a hex byte"), std::string::npos) << sim.Output();
  // Both files stay as they were written, and no link is created.
  EXPECT_EQ(ReadText(state / "fuses.txt"), "2e cc zz c8\n");
  EXPECT_EQ(ReadText(state / "flash.bin"), "short");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "unit")));
}

}  // namespace
}  // namespace sparvane::sim
