/*
 * Exercises PosixSerialPort against a pseudo-terminal. The fixture holds the pty master, which the
 * test reads and writes, and hands the slave's path to the port. It also gives each test an empty
 * lock folder under /tmp, which TearDown removes. The tests cover bytes in both directions, the
 * LCK.. lock file and the tty's exclusive flag that keep two opens apart, stale and live lock
 * holders, read time-outs, purging, rates, saved settings and a vanished master. They also check
 * the wording of open failures. The latency-timer test builds a fake sysfs tree and blocks file
 * growth with RLIMIT_FSIZE, modelling an adapter whose timer cannot be set.
 */
#include "channel/posix_serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sparvane {
namespace {

using Ms = std::chrono::milliseconds;

// Whole milliseconds on the monotonic clock since `since`, truncated toward zero by duration_cast.
// It serves as the MasterRead budget and as the bound on how long ReadByte blocked.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - since).count();
}

// A pseudo-terminal whose master side the test holds; the port opens the slave.
class PosixSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the new pty from becoming this process's controlling terminal. grantpt and
    // unlockpt must both succeed before the port can open the slave.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char name[128];
    // Fills name with the slave's path, such as /dev/pts/5, which the lock-file tests below take
    // apart.
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slave_ = name;
    // mkdtemp rewrites the XXXXXX in place, so the name must sit in a writable array.
    char dir[] = "/tmp/sparvane-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    lockDir_ = dir;
  }
  void TearDown() override {
    // master_ is -1 when a test has already closed the master itself, so it is not closed twice.
    if (master_ >= 0) close(master_);
    std::filesystem::remove_all(lockDir_);
  }

  void MasterWrite(const std::string& s) {
    // A short write fails the assertion instead of leaving the peer with half a frame.
    ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Reads n bytes from the master side, waiting up to 10 s in all.
  std::string MasterRead(size_t n) {
    std::string got;
    auto start = std::chrono::steady_clock::now();
    // Polls in 100 ms slices, so the 10 s budget is checked between waits; a poll that times out
    // or fails just loops. If the budget runs out it returns fewer than n bytes, and the caller's
    // comparison shows the shortfall.
    while (got.size() < n && ElapsedMs(start) < 10000) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      // Asks only for the bytes still missing, so anything past n stays in the pty for a later
      // read.
      ssize_t r = read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  std::string ReadAll(SerialPort& port, size_t n) {
    std::string got;
    uint8_t b;
    // Each byte gets up to 2 s. The loop stops at n bytes or at the first ReadByte that does not
    // return 1, so a short result marks a stall.
    port.SetReadTimeout(2000);
    while (got.size() < n && port.ReadByte(b) == 1) got.push_back(static_cast<char>(b));
    return got;
  }

  int master_ = -1;
  std::string slave_;
  std::string lockDir_;
};

TEST_F(PosixSerialPortTest, MovesBytesBothWays) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.Baud(), 57600);
  EXPECT_EQ(port.ErrorText(), "");

  std::string frame;
  // The char cast wraps 256..259 to 0..3. Exact equality over all 260 bytes needs the port to have
  // put the slave in raw mode, since a default line discipline translates some control bytes.
  for (int i = 0; i < 260; ++i) frame.push_back(static_cast<char>(i));  // every byte value
  port.Write(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  EXPECT_EQ(MasterRead(frame.size()), frame);

  MasterWrite(frame);
  EXPECT_EQ(ReadAll(port, frame.size()), frame);
  // A completed transfer in both directions must not have marked the port as vanished.
  EXPECT_FALSE(port.Vanished());
}

TEST_F(PosixSerialPortTest, LockFileHoldsThePidAndGoesWithClose) {
  PosixSerialPort port(lockDir_);
  // LockFilePath is asked before Open, so it depends only on the folder and the device path.
  const std::string lock = port.LockFilePath(slave_);
  // /dev/pts/5 -> LCK..pts_5
  EXPECT_EQ(lock, lockDir_ + "/LCK.." + slave_.substr(5).replace(3, 1, "_"));
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  std::ifstream in(lock);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char expected[16];
  // The pid is right-aligned in ten columns and followed by a newline; for pid 4321 that is six
  // spaces, 4321 and "\n".
  std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(text, expected);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  // Close must delete the lock file it wrote.
  EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(PosixSerialPortTest, SecondOpenIsRefusedAsBusyUntilTheFirstCloses) {
  PosixSerialPort first;
  ASSERT_EQ(first.Open(slave_, 57600), 0) << first.ErrorText();
  PosixSerialPort second;
  // The second open returns 1. Its error names this process's own pid, marked as this program,
  // because the holder is the first port in the same process.
  EXPECT_EQ(second.Open(slave_, 57600), 1);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.ErrorText(),
            "COM Open - port " + slave_ +
                " cann't be opened: Device or resource busy - another program holds the port "
                "(this program, pid " +
                std::to_string(getpid()) + ")");
  // The failed open must not have taken the first one's lock file away.
  EXPECT_TRUE(std::filesystem::exists(first.LockFilePath(slave_)));
  first.Close();
  // Once the first port has closed, nothing is left to refuse the second.
  EXPECT_EQ(second.Open(slave_, 57600), 0) << second.ErrorText();
}

TEST_F(PosixSerialPortTest, FlockKeepsOpensApartWithoutALockFile) {
  char dir[] = "/tmp/sparvane-lock-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  PosixSerialPort first(lockDir_);
  PosixSerialPort second(dir);  // a lock folder of its own: only flock() stands between them
  ASSERT_EQ(first.Open(slave_, 57600), 0) << first.ErrorText();
  // With separate lock folders neither port sees the other's lock file, so the refusal has to come
  // from the device.
  EXPECT_EQ(second.Open(slave_, 57600), 1);
  EXPECT_NE(second.ErrorText().find("Device or resource busy - another program holds the port"),
            std::string::npos)
      << second.ErrorText();
  second.Close();
  std::filesystem::remove_all(dir);

  // The exclusive flag belongs to the tty: the refused open must leave the first one's set,
  // and the first one's close must clear it (a pty keeps its tty while the master is open).
  int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A failed open means the exclusive flag is still set and this process cannot bypass it; after
  // the first port closes, a plain open must succeed.
  if (fd < 0) {
    EXPECT_EQ(errno, EBUSY);  // not root: the flag itself says no
    first.Close();
    fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
  } else {
    // A process that gets past the flag reads it back with TIOCGEXCL instead: it must be set while
    // the first port is open and cleared after its close.
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    first.Close();
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
  }
  if (fd >= 0) close(fd);
}

TEST_F(PosixSerialPortTest, ReopenOfTheSameObjectKeepsWorking) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  // A second Open on an object that is already open, at a new rate, must succeed and leave the
  // line at the new rate.
  ASSERT_EQ(port.Open(slave_, 115200), 0) << port.ErrorText();
  EXPECT_EQ(port.LineBaud(), 115200);
  MasterWrite("ok");
  EXPECT_EQ(ReadAll(port, 2), "ok");
}

TEST_F(PosixSerialPortTest, StaleLockIsTakenOver) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child at once, without running the parent's exit handlers or test machinery.
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // now a pid that nobody has
  // Our own pid with no port of ours holding it: left by an earlier process of that pid.
  for (pid_t stale : {child, getpid()}) {
    PosixSerialPort port(lockDir_);
    const std::string lock = port.LockFilePath(slave_);
    // The pid is padded with spaces in the same style as the port's own lock file and written
    // before Open, so the port finds it.
    std::ofstream(lock) << "      " << stale << "\n";
    ASSERT_EQ(port.Open(slave_, 57600), 0) << stale << ": " << port.ErrorText();
    std::ifstream in(lock);
    int pid = 0;
    in >> pid;
    EXPECT_EQ(pid, getpid());
  }
}

TEST_F(PosixSerialPortTest, LiveLockHolderIsNamed) {
  PosixSerialPort port(lockDir_);
  const std::string lock = port.LockFilePath(slave_);
  // The parent stays a live process while the test runs, so its pid is a holder that Open must
  // respect.
  const int holder = static_cast<int>(getppid());
  std::ofstream(lock) << "      " << holder << "\n";
  EXPECT_EQ(port.Open(slave_, 57600), 1);
  EXPECT_NE(port.ErrorText().find("another program holds the port (pid " + std::to_string(holder)),
            std::string::npos)
      << port.ErrorText();
  EXPECT_TRUE(std::filesystem::exists(lock));  // somebody else's: left alone
}

TEST_F(PosixSerialPortTest, ReadTimeoutZeroReturnsAtOnce) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  // With no bytes sent and a time-out of 0, ReadByte must return 0 without waiting; 1 s is slack
  // for a slow machine.
  port.SetReadTimeout(0);
  uint8_t b = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReadByte(b), 0);
  EXPECT_LT(ElapsedMs(start), 1000);
}

TEST_F(PosixSerialPortTest, ReadWaitsItsTimeoutThenReturnsNothing) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  for (int ms : {1, 100}) {
    port.SetReadTimeout(ms);
    uint8_t b = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadByte(b), 0);
    // The ms - 2 margin absorbs the truncation in ElapsedMs and coarse timers: the read may end a
    // hair before the mark but must not return early.
    EXPECT_GE(ElapsedMs(start), ms - 2) << ms;
  }
  EXPECT_FALSE(port.Vanished());
}

TEST_F(PosixSerialPortTest, ByteThatCameAlreadyIsReadWithTimeoutZero) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  MasterWrite("ab");
  // Both bytes went in one write, so once 'a' has been read, 'b' has reached the slave too. A
  // time-out of 0 must still return it, and only the third read comes back empty.
  EXPECT_EQ(ReadAll(port, 1), "a");
  port.SetReadTimeout(0);
  uint8_t b = 0;
  ASSERT_EQ(port.ReadByte(b), 1);
  EXPECT_EQ(b, 'b');
  EXPECT_EQ(port.ReadByte(b), 0);
}

TEST_F(PosixSerialPortTest, PurgeDropsBufferedAndPendingInput) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  MasterWrite("xyz");
  ASSERT_EQ(ReadAll(port, 1), "x");  // "yz" now sits in the port's own buffer
  MasterWrite("123");                // and this in the driver
  // PurgeRx must empty both the port's buffer and the driver's queue. The later 'Q' shows the line
  // still works after the purge.
  port.PurgeRx();
  port.SetReadTimeout(0);
  uint8_t b = 0;
  EXPECT_EQ(port.ReadByte(b), 0);
  MasterWrite("Q");
  EXPECT_EQ(ReadAll(port, 1), "Q");
}

TEST_F(PosixSerialPortTest, EveryRateOfTheProtocolIsTakenAndReadBack) {
  PosixSerialPort port;
  // Every reopen must put the exact rate on the line, including the rates outside the usual
  // series, and both Baud and LineBaud must report it.
  for (int baud : {57600, 115200, 250000, 345500, 500000, 691000, 1000000}) {
    ASSERT_EQ(port.Open(slave_, baud), 0) << baud << ": " << port.ErrorText();
    EXPECT_EQ(port.LineBaud(), baud);
    EXPECT_EQ(port.Baud(), baud);
  }
}

TEST_F(PosixSerialPortTest, RestoreSettingsPutsBackTheLineFoundAtSave) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  // SaveSettings records the line at 57600. RestoreSettings after the 691000 reopen must bring
  // back the rate and the raw mode, which the newline-terminated text arriving unchanged confirms.
  port.SaveSettings();
  ASSERT_EQ(port.Open(slave_, 691000), 0) << port.ErrorText();  // a speed change reopens
  port.RestoreSettings();
  EXPECT_EQ(port.LineBaud(), 57600);
  MasterWrite("still raw\n");
  EXPECT_EQ(ReadAll(port, 10), "still raw\n");
}

TEST_F(PosixSerialPortTest, ClosedMasterIsAVanishedPortNotATimeout) {
  PosixSerialPort port;
  ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
  // Closing the master hangs up the slave, so the port must notice within the read instead of
  // waiting out its 60 s time-out.
  close(master_);
  master_ = -1;
  port.SetReadTimeout(60000);
  uint8_t b = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReadByte(b), 0);
  // 30 s is half the time-out, so a read that ran to its deadline fails here.
  EXPECT_LT(ElapsedMs(start), 30000);
  EXPECT_TRUE(port.Vanished());
  // Once the port is marked vanished, further reads keep returning 0.
  EXPECT_EQ(port.ReadByte(b), 0);
  const uint8_t bytes[] = {1, 2, 3};
  port.Write(bytes, sizeof bytes);  // must not hang
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

// One refused open: a label for the failure message, the path handed to Open, and the text
// expected after "cann't be opened: ".
struct OpenFailure {
  const char* what;
  std::string path;
  std::string reason;
};

TEST(PosixSerialPortOpen, FailuresNameThePathAndTheReason) {
  char dir[] = "/tmp/sparvane-port-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/plain-file";
  std::ofstream(file) << "not a tty";
  const OpenFailure cases[] = {
      {"missing device", "/dev/ttySparvaneMissing7", "No such device (no such file)"},
      {"dangling link", std::string(dir) + "/gone", "No such device (no such file)"},
      {"plain file", file, "Inappropriate ioctl for device - not a serial port"},
  };
  // The link points at a pty number taken to be absent, so the open through it fails like a
  // missing file.
  std::filesystem::create_symlink("/dev/pts/999999", std::string(dir) + "/gone");
  for (const auto& c : cases) {
    // The temp folder doubles as the lock folder, so a lock file left by a refused open would show
    // up in it.
    PosixSerialPort port(dir);
    EXPECT_EQ(port.Open(c.path, 57600), 1) << c.what;
    EXPECT_FALSE(port.IsOpen()) << c.what;
    EXPECT_EQ(port.ErrorText(), "COM Open - port " + c.path + " cann't be opened: " + c.reason)
        << c.what;
  }
  // A refused open leaves no lock file behind.
  EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/LCK..tmp_" +
                                       std::string(dir).substr(5) + "_plain-file"));
  std::filesystem::remove_all(dir);
}

TEST(PosixSerialPortOpen, NoBaudRateIsRefused) {
  PosixSerialPort port;
  // /dev/ptmx exists, so a rate of 0 is the only reason for the refusal.
  EXPECT_EQ(port.Open("/dev/ptmx", 0), 1);
  EXPECT_NE(port.ErrorText().find("cann't be opened: no baud rate given"), std::string::npos);
}

TEST(PosixSerialPortOpen, PermissionReasonNamesTheDevicesGroup) {
  char dir[] = "/tmp/sparvane-port-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/dev";
  std::ofstream(file) << "";
  // A group this process is not in, and that is not root's.
  std::vector<gid_t> mine(1024);
  // getgroups returns the number of supplementary groups or -1, which is clamped to 0. The
  // effective gid is added because the list need not contain it.
  mine.resize(static_cast<size_t>(std::max(getgroups(1024, mine.data()), 0)));
  mine.push_back(getegid());
  gid_t gid = 0;
  // Takes the first gid in 1..999 that exists, is not one of this process's groups, and can be
  // given to the file by chown. gid 0 (root's) serves as the not-found marker.
  for (gid_t g = 1; g < 1000 && gid == 0; ++g)
    if (std::find(mine.begin(), mine.end(), g) == mine.end() && getgrgid(g) &&
        chown(file.c_str(), static_cast<uid_t>(-1), g) == 0)
      gid = g;
  if (gid == 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "cannot give a file another group here";
  }
  // The reason is built from EACCES and the file directly, so no open has to fail, and the test
  // works the same when run as root.
  const std::string reason = OpenFailureReason(EACCES, file);
  const std::string group = getgrgid(gid)->gr_name;
  // rfind with start position 0 can only match at the front, so a result of 0 means the reason
  // starts with that text.
  EXPECT_EQ(reason.rfind("Permission denied - ", 0), 0u) << reason;
  EXPECT_NE(reason.find(" the " + group + " group"), std::string::npos) << reason;
  EXPECT_NE(reason.find("log in again"), std::string::npos) << reason;
  std::filesystem::remove_all(dir);
}

// Makes every write to a regular file fail, also for root (who may write a read-only file):
// the port then cannot set the adapter's latency timer, as a user without the udev rule.
class ScopedNoFileWrites {
 public:
  // Only the soft limit drops to 0, so the destructor can raise it back without privilege. A write
  // that would grow a file then fails, and SIGXFSZ, whose default action ends the process, is
  // ignored instead.
  ScopedNoFileWrites() {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit none = old_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~ScopedNoFileWrites() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  ScopedNoFileWrites(const ScopedNoFileWrites&) = delete;
  ScopedNoFileWrites& operator=(const ScopedNoFileWrites&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
};

TEST_F(PosixSerialPortTest, LatencyTimerIsSetToOneOrItsCostIsTold) {
  struct Case {
    const char* name;
    const char* timer;  // the adapter's latency_timer; nullptr: the device has none
    bool settable;
    const char* whileOpen;  // the timer while the port is open
    const char* note;       // a part of the note; nullptr: no note
  };
  // A settable 16 becomes 1 while open. Unsettable values stay as they are, and only those above 1
  // bring a note with their cost. A value that is not a number, or a missing file, brings no note.
  const Case cases[] = {
      {"16 ms, settable", "16\n", true, "1", nullptr},
      {"16 ms, not settable", "16\n", false, "16", "about 33 s more on a typical upload"},
      {"8 ms, not settable", "8\n", false, "8", "up to 8 ms late"},
      {"already 1 ms", "1\n", false, "1", nullptr},
      {"not a number", "fast\n", false, "fast", nullptr},
      {"no timer (a built-in UART)", nullptr, false, nullptr, nullptr},
  };
  char real[PATH_MAX];
  ASSERT_NE(realpath(slave_.c_str(), real), nullptr);
  // The fake tree is keyed by the tty's name: /dev/pts/5 resolves to the name "5".
  const std::string tty = std::filesystem::path(real).filename().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sysfs = lockDir_ + "/sys";
    // The layout mirrors /sys/class/tty/<name>/device/latency_timer under the fake root.
    const std::string device = sysfs + "/class/tty/" + tty + "/device";
    std::filesystem::create_directories(device);
    const std::string timer = device + "/latency_timer";
    if (c.timer) std::ofstream(timer) << c.timer;
    PosixSerialPort port(lockDir_, sysfs);
    {
      // The limit lasts only for Open. It is lifted before the checks below, so the test's reads
      // and the restore on Close are not blocked by it.
      std::optional<ScopedNoFileWrites> noWrites;
      if (!c.settable) noWrites.emplace();
      ASSERT_EQ(port.Open(slave_, 57600), 0) << port.ErrorText();
    }
    const auto firstLine = [&] {
      std::ifstream in(timer);
      std::string line;
      std::getline(in, line);
      return line;
    };
    // Cases without a timer file have nothing to read back.
    if (c.whileOpen) {
      EXPECT_EQ(firstLine(), c.whileOpen);
    }
    if (c.note) {
      EXPECT_NE(port.NoteText().find(c.note), std::string::npos) << port.NoteText();
      EXPECT_NE(port.NoteText().find("60-sparvane-serial.rules"), std::string::npos);
    } else {
      EXPECT_EQ(port.NoteText(), "");
    }
    port.Close();
    if (c.timer) {
      // firstLine strips the newline, so it is added back before comparing with the original
      // contents.
      EXPECT_EQ(firstLine() + "\n", c.timer) << "the timer is put back on close";
    }
    // Removing the tree lets the next case start without a timer file.
    std::filesystem::remove_all(sysfs);
  }
}

}  // namespace
}  // namespace sparvane
