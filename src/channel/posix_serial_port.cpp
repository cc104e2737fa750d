#include "channel/posix_serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

namespace sparvane {

namespace {

// A driver's actual rate may sit a little off the one asked for; a UART link still works
// within about 3 %.
constexpr int kRateTolerancePercent = 3;

// A typical upload: 64 KiB in 256-byte pages, each written, read back and compared in about
// eight exchanges; every answer waits for the adapter's latency timer.
constexpr int kTypicalUploadAnswers = 256 * 8;

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool IsHangup(int err) {
  return err == EIO || err == ENXIO || err == ENODEV;
}

// Lock files held by this process: a lock file with our own pid that no object here holds
// is left over from an earlier process that had the same pid (containers reuse small pids).
std::mutex heldMutex;
std::set<std::string> heldLocks;

bool HeldHere(const std::string& path) {
  std::lock_guard<std::mutex> lock(heldMutex);
  return heldLocks.count(path) != 0;
}

void MarkHeld(const std::string& path, bool held) {
  std::lock_guard<std::mutex> lock(heldMutex);
  if (held)
    heldLocks.insert(path);
  else
    heldLocks.erase(path);
}

// The pid in a lock file (ASCII, usually right-aligned in 10 characters); -1 when none.
int ReadLockPid(const std::string& path) {
  std::ifstream in(path);
  long pid = -1;
  if (!(in >> pid) || pid <= 0 || pid > INT_MAX) return -1;
  return static_cast<int>(pid);
}

bool ProcessAlive(int pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string ProcessName(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string BusyReason(int holder) {
  std::string text = "Device or resource busy - another program holds the port";
  if (holder == getpid()) return text + " (this program, pid " + std::to_string(holder) + ")";
  if (holder > 0) {
    std::string name = ProcessName(holder);
    text += " (pid " + std::to_string(holder) + (name.empty() ? "" : ", " + name) + ")";
  }
  return text;
}

std::string GroupName(gid_t gid) {
  std::vector<char> buf(16384);
  group g{};
  group* found = nullptr;
  if (getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

bool SessionHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// The user's groups as the group database lists them now (what the next login gets).
bool UserListedInGroup(const std::string& user, gid_t baseGid, gid_t gid) {
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(user.c_str(), baseGid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (getgrouplist(user.c_str(), baseGid, groups.data(), &n) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

std::string PermissionReason(const std::string& path) {
  const std::string text = "Permission denied";
  struct stat st {};
  gid_t gid = 0;
  bool known = stat(path.c_str(), &st) == 0;
  if (known) {
    gid = st.st_gid;
  } else {
    group* dialout = getgrnam("dialout");
    if (!dialout) return text;
    gid = dialout->gr_gid;
  }
  if (gid == 0) return text + " - only root may open the device";
  const std::string name = GroupName(gid);
  if (SessionHasGroup(gid)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", known ? unsigned(st.st_mode & 07777) : 0u);
    return text + " - the user is already in the " + name +
           " group, but the device does not let the group read and write (mode " + mode + ")";
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* me = nullptr;
  std::string user;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &me) == 0 && me) {
    user = me->pw_name;
    if (UserListedInGroup(user, me->pw_gid, gid))
      return text + " - the user is in the " + name +
             " group, but this session began before that: log in again";
  }
  return text + " - add the user to the " + name + " group (sudo usermod -aG " + name + " " +
         (user.empty() ? "$USER" : user) + ", then log in again)";
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace

std::string LatencyTimerNote(int timerMs) {
  const int seconds = (timerMs * kTypicalUploadAnswers + 500) / 1000;
  const std::string ms = std::to_string(timerMs) + " ms";
  return "The adapter's latency timer is " + ms +
         " and cannot be set to 1 ms here: each answer of the unit may come up to " + ms +
         " late, about " + std::to_string(seconds) +
         " s more on a typical upload. The udev rule 60-sparvane-serial.rules sets it when "
         "the adapter is plugged in: the sparvane package installs it; from a source tree, "
         "sudo cp packaging/udev/60-sparvane-serial.rules /etc/udev/rules.d/ && "
         "sudo udevadm control --reload && sudo udevadm trigger";
}

std::string OpenFailureReason(int err, const std::string& path) {
  switch (err) {
    case EACCES:
    case EPERM:
      return PermissionReason(path);
    case EBUSY:
      return BusyReason(0);
    case ENOENT:
      return "No such device (no such file)";
    case ENODEV:
    case ENXIO:
      return "No such device";
    case ENOTTY:
      return std::string(std::strerror(err)) + " - not a serial port";
    default:
      return std::strerror(err);
  }
}

PosixSerialPort::PosixSerialPort(std::string lockDir, std::string sysfsRoot)
    : lockDir_(std::move(lockDir)), sysfsRoot_(std::move(sysfsRoot)) {}

PosixSerialPort::~PosixSerialPort() {
  Close();
}

std::string PosixSerialPort::LockFilePath(const std::string& device) const {
  std::string dir = lockDir_;
  if (dir.empty()) {
    for (const char* d : {"/run/lock", "/var/lock"}) {
      struct stat st {};
      if (stat(d, &st) == 0 && S_ISDIR(st.st_mode) && access(d, W_OK) == 0) {
        dir = d;
        break;
      }
    }
    if (dir.empty()) return {};
  }
  // Every name of a device shares one lock: the by-id link, a simulator's link, the node.
  char real[PATH_MAX];
  std::string name = realpath(device.c_str(), real) ? real : device;
  if (name.rfind("/dev/", 0) == 0)
    name.erase(0, 5);
  else if (!name.empty() && name[0] == '/')
    name.erase(0, 1);
  std::replace(name.begin(), name.end(), '/', '_');
  return dir + "/LCK.." + name;
}

int PosixSerialPort::Fail(const std::string& reason) {
  errorText_ = "COM Open - port " + name_ + " cann't be opened: " + reason;
  Close();
  return 1;
}

// 0 when the lock file is ours (or no lock file can be made here), else EBUSY with the
// holder's pid (0 when unknown).
int PosixSerialPort::TakeLockFile(const std::string& path, int& holder) {
  holder = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      bool ok = write(fd, text, static_cast<size_t>(len)) == len;
      close(fd);
      if (!ok) {
        unlink(path.c_str());
        return 0;
      }
      lockFile_ = path;
      MarkHeld(path, true);
      return 0;
    }
    if (errno != EEXIST) return 0;  // the folder is not ours to write: flock() has to do
    int pid = ReadLockPid(path);
    if (pid > 0 && ProcessAlive(pid) && (pid != getpid() || HeldHere(path))) {
      holder = pid;
      return EBUSY;
    }
    if (pid <= 0) {
      // Another program may have just made it and not yet written its pid.
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < 2) return EBUSY;
    }
    unlink(path.c_str());  // stale: its process is gone
  }
  return EBUSY;
}

void PosixSerialPort::ReleaseLockFile() {
  if (lockFile_.empty()) return;
  if (ReadLockPid(lockFile_) == getpid()) unlink(lockFile_.c_str());
  MarkHeld(lockFile_, false);
  lockFile_.clear();
}

int PosixSerialPort::Open(const PortName& name, int baud) {
  Close();
  name_ = name;
  errorText_.clear();
  noteText_.clear();
  vanished_ = false;
  if (baud <= 0) return Fail("no baud rate given");

  char real[PATH_MAX];
  if (!realpath(name.c_str(), real)) return Fail(OpenFailureReason(errno, name));

  // The lock file first: opening a tty can already move the modem lines of a port in use.
  const std::string lockPath = LockFilePath(name);
  if (!lockPath.empty()) {
    int holder = 0;
    if (TakeLockFile(lockPath, holder) != 0) return Fail(BusyReason(holder));
  }

  fd_ = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return Fail(OpenFailureReason(errno, name));
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return Fail(BusyReason(0));
  exclusive_ = ioctl(fd_, TIOCEXCL) == 0;

  if (int err = termios2::SetRaw8N1(fd_, baud))
    return Fail(err == ENOTTY ? OpenFailureReason(err, name)
                              : "the driver refuses 8N1 at " + std::to_string(baud) +
                                    " baud: " + std::strerror(err));
  const int got = termios2::ReadBaud(fd_);
  if (got <= 0 || std::abs(int64_t{got} - baud) * 100 > int64_t{baud} * kRateTolerancePercent)
    return Fail("the driver does not take " + std::to_string(baud) + " baud (it set " +
                std::to_string(got) + ")");

  SetLowLatency(real);
  tcflush(fd_, TCIFLUSH);  // what came in before the line was set is noise
  baud_ = baud;
  return 0;
}

void PosixSerialPort::SetLowLatency(const std::string& realPath) {
  serial_struct ss{};
  if (ioctl(fd_, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
    ss.flags |= ASYNC_LOW_LATENCY;
    lowLatencySet_ = ioctl(fd_, TIOCSSERIAL, &ss) == 0;
  }
  // USB adapters otherwise hold back input for their latency timer (16 ms by default).
  const std::string name = realPath.substr(realPath.rfind('/') + 1);
  const std::string timer = sysfsRoot_ + "/class/tty/" + name + "/device/latency_timer";
  const std::string old = ReadFirstLine(timer);
  if (old.empty() || old == "1") return;
  if (WriteText(timer, "1\n")) {
    latencyTimerFile_ = timer;
    latencyTimerOld_ = old;
    return;
  }
  // Only root may write it, unless the udev rule has set it at plug-in.
  int ms = 0;
  const auto [end, err] = std::from_chars(old.data(), old.data() + old.size(), ms);
  if (err == std::errc() && end == old.data() + old.size() && ms > 1)
    noteText_ = LatencyTimerNote(ms);
}

void PosixSerialPort::UndoLowLatency() {
  if (lowLatencySet_) {
    serial_struct ss{};
    if (ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
      ss.flags &= ~ASYNC_LOW_LATENCY;
      ioctl(fd_, TIOCSSERIAL, &ss);
    }
    lowLatencySet_ = false;
  }
  if (!latencyTimerFile_.empty()) {
    WriteText(latencyTimerFile_, latencyTimerOld_);
    latencyTimerFile_.clear();
  }
}

void PosixSerialPort::Close() {
  if (fd_ >= 0) {
    UndoLowLatency();
    // A pty keeps its tty, and with it the exclusive flag, after the last close. The flag
    // belongs to the tty, not to this descriptor: only the one who set it clears it.
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    exclusive_ = false;
    close(fd_);
    fd_ = -1;
  }
  ReleaseLockFile();
  rxPos_ = rxLen_ = 0;
}

void PosixSerialPort::SetReadTimeout(int ms) {
  timeoutMs_ = std::max(ms, 0);
}

int PosixSerialPort::ReadByte(uint8_t& b) {
  if (rxPos_ < rxLen_) {
    b = rx_[rxPos_++];
    return 1;
  }
  if (fd_ < 0 || vanished_) return 0;
  const int64_t deadline = MonotonicMs() + timeoutMs_;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int wait = static_cast<int>(std::max<int64_t>(deadline - MonotonicMs(), 0));
    int r = poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return 0;
    if (r > 0) {
      if (p.revents & POLLNVAL) {
        vanished_ = true;
        return 0;
      }
      ssize_t n = read(fd_, rx_, sizeof rx_);
      if (n > 0) {
        rxLen_ = static_cast<size_t>(n);
        rxPos_ = 1;
        b = rx_[0];
        return 1;
      }
      // A hung-up tty reads as end of file; a pty whose master closed says EIO.
      if (n == 0 || IsHangup(errno) || (p.revents & (POLLHUP | POLLERR))) {
        vanished_ = true;
        return 0;
      }
      if (errno != EAGAIN && errno != EINTR) return 0;
    }
    if (r == 0 || MonotonicMs() >= deadline) return 0;
  }
}

void PosixSerialPort::Write(const uint8_t* p, size_t n) {
  while (n > 0 && fd_ >= 0 && !vanished_) {
    ssize_t w = write(fd_, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) {
      if (IsHangup(errno)) vanished_ = true;
      return;
    }
    pollfd pf{fd_, POLLOUT, 0};
    if (poll(&pf, 1, -1) > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) vanished_ = true;
  }
}

void PosixSerialPort::PurgeRx() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  rxPos_ = rxLen_ = 0;
}

void PosixSerialPort::SaveSettings() {
  saved_ = fd_ >= 0 && termios2::GetLine(fd_, savedLine_) == 0;
}

void PosixSerialPort::RestoreSettings() {
  if (saved_ && fd_ >= 0) termios2::SetLine(fd_, savedLine_);
}

int PosixSerialPort::LineBaud() const {
  return fd_ >= 0 ? termios2::ReadBaud(fd_) : -1;
}

}  // namespace sparvane
