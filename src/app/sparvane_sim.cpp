// sparvane-sim: one simulated unit on a pseudo-terminal, for trying the window
// and the command-line tool without hardware.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "channel/port_registry.h"
#include "sim/profile.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"
#include "sim/unit_state.h"

namespace {

using sparvane::sim::Faults;
using sparvane::sim::Profile;

// Printed as it stands by --help and -h; the fault keys and commands it lists are the ones
// ParseFault and Command accept.
const char kUsage[] =
    R"(Usage: sparvane-sim --list-profiles
       sparvane-sim --profile NAME --link PATH [--state DIR] [--fault FAULT]... [--pace]

Serves one simulated control unit (its bootloader) on a pseudo-terminal, so that
Sparvane can be tried without hardware.

  --list-profiles  print the profile names, one a line, and exit
  --profile NAME   the unit to simulate (see --list-profiles; NAME-empty and
                   NAME-corrupt are the same unit erased or after a broken upload)
  --link PATH      make PATH a symbolic link to the pseudo-terminal and add it to
                   the port registry (ports.ini in the settings folder), so the
                   unit shows up as a COM port; an existing link is replaced
  --state DIR      keep the unit's memories in DIR across runs: flash.bin and
                   eeprom.bin (plain images of the whole memories) and fuses.txt
                   (hex bytes in RD_FUSES order); loaded at start when present,
                   written on every change
  --pace           let every byte take its wire time and every page write its
                   time (otherwise the unit answers at once)
  --fault FAULT    switch a fault on; may be given more than once:
                     drop=RATE         lose bytes with this chance (0..1), both ways
                     corrupt=RATE      flip a bit in bytes with this chance
                     seed=N            seed for drop and corrupt (default 1)
                     nack=N            refuse the Nth frame with a NACK
                     bad-index=N       answer the Nth frame with a wrong index
                     silent=N          answer nothing from the Nth frame on, until
                                       power-on
                     power-cycle=N     lose power at the Nth page write
                     slow-write=MS     answer page writes MS milliseconds later
                     dead-cell=ADDR    the flash byte at ADDR (decimal) stays
                                       erased whatever is written
                     tunnel            be reached through a tunnel
  --help           this text
  --version        the program's version

The unit is powered on at start. Commands on standard input, one a line:
  power-cycle   power off and on: the bootloader announces itself
  power-off     silent, input ignored
  power-on      as power-cycle when it is on
  status        print the unit's state; wire-us and work-us are the time its
                bytes took on the wire and the time it spent programming,
                late-us how much later than due its bytes reached the
                pseudo-terminal (on a busy machine), in microseconds since start
  quit          end the simulator (so do Ctrl-C and SIGTERM; at the end of
                its input it goes on serving)

A unit with stable firmware leaves for its application unless the host answers
its announcement within 250 ms: connect first, then power-cycle. The baud rate of
a pseudo-terminal cannot be seen from this side: the unit follows its own
SET_SPEED and assumes the host does the same (so a unit at a wrong rate can only
be simulated in-process).
)";

// The longest sleep of the serving loop while nothing is due.
constexpr int64_t kIdleWaitUs = 20000;

// Set only by OnSignal and checked at the head of each pass of the serving loop.
volatile sig_atomic_t stopSignal = 0;

// Only raises the flag: the interrupted ppoll returns EINTR, which the loop lets through, and the
// next check ends the loop with the usual cleanup.
void OnSignal(int) {
  stopSignal = 1;
}

// Returns 1 so that a caller can report and give up in a single return; ParseArgs passes that 1 on
// as its error code.
int Fail(const std::string& text) {
  std::cerr << "sparvane-sim: " << text << "\n";
  return 1;
}

// Decimal only. The text is refused when it is empty, has anything after the digits, overflows a
// long (errno) or falls outside [min, max]: "12x" fails, "007" gives 7.
bool ParseInt(const std::string& s, long min, long max, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0 || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

// The negated range test also refuses NaN, since every comparison with NaN is false.
bool ParseRate(const std::string& s, double& out) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !(v >= 0 && v <= 1)) return false;
  out = v;
  return true;
}

// One --fault FAULT into f; an error text, or nothing.
std::optional<std::string> ParseFault(const std::string& fault, Faults& f) {
  // A key without '=' gets an empty value, which every numeric key refuses; "tunnel" is the
  // reverse and matches only without '=', so "tunnel=1" falls through to unknown fault.
  const size_t eq = fault.find('=');
  const std::string key = fault.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : fault.substr(eq + 1);
  int n = 0;
  bool ok = false;
  if (key == "tunnel" && eq == std::string::npos) {
    f.behindTunnel = ok = true;
  } else if (key == "drop") {
    ok = ParseRate(value, f.dropRate);
  } else if (key == "corrupt") {
    ok = ParseRate(value, f.corruptRate);
  } else if (key == "seed") {
    // Parsed through an int, so a seed above 0x7FFFFFFF is refused rather than cast.
    ok = ParseInt(value, 0, 0x7FFFFFFF, n);
    f.seed = static_cast<uint32_t>(n);
  } else if (key == "nack") {
    ok = ParseInt(value, 1, 0x7FFFFFFF, f.nackFrame);
  } else if (key == "bad-index") {
    ok = ParseInt(value, 1, 0x7FFFFFFF, f.badIndexFrame);
  } else if (key == "silent") {
    ok = ParseInt(value, 1, 0x7FFFFFFF, f.silentFromFrame);
  } else if (key == "power-cycle") {
    ok = ParseInt(value, 1, 0x7FFFFFFF, f.powerCycleAtWrite);
  } else if (key == "slow-write") {
    ok = ParseInt(value, 0, 600000, f.slowWriteMs);
  } else if (key == "dead-cell") {
    ok = ParseInt(value, 0, 0x7FFFFFFF, f.deadCell);
  } else {
    return "unknown fault \"" + fault + "\" (see --help)";
  }
  if (!ok) return "bad value in --fault " + fault + " (see --help)";
  return std::nullopt;
}

// Filled by ParseArgs, which ensures a known profile and a link path; an empty stateDir keeps the
// memories in the process only.
struct Options {
  std::string profile;
  std::string link;
  std::string stateDir;
  Faults faults;
  bool pace = false;
};

// 0 run, 1 error, 2 done (help or list).
int ParseArgs(int argc, char** argv, Options& o) {
  // value consumes the option's argument by advancing i itself: for "--profile X --pace" it reads
  // X at index 1, and the loop's ++i then reaches index 2.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    // Help, version and the profile list end parsing at once with 2, before later arguments are
    // checked; main maps 2 to exit status 0.
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 2;
    } else if (a == "--version") {
      std::cout << "sparvane-sim " SPARVANE_VERSION "\n";
      return 2;
    } else if (a == "--list-profiles") {
      for (const Profile& p : sparvane::sim::Profiles()) std::cout << p.name << "\n";
      return 2;
    } else if (a == "--profile") {
      if (!value(o.profile)) return Fail("--profile needs a name");
    } else if (a == "--link") {
      if (!value(o.link)) return Fail("--link needs a path");
    } else if (a == "--state") {
      if (!value(o.stateDir)) return Fail("--state needs a folder");
    } else if (a == "--pace") {
      o.pace = true;
    } else if (a == "--fault") {
      if (!value(v)) return Fail("--fault needs a FAULT (see --help)");
      // Every --fault adds to the same Faults, so several combine; a key given twice keeps its
      // last value.
      if (auto error = ParseFault(v, o.faults)) return Fail(*error);
    } else {
      return Fail("unknown argument \"" + a + "\" (see --help)");
    }
  }
  if (o.profile.empty() || o.link.empty())
    return Fail("--profile and --link are needed (see --help)");
  // Checked here so that Serve can dereference FindProfile's result directly.
  if (sparvane::sim::FindProfile(o.profile) == nullptr) {
    return Fail("no profile \"" + o.profile + "\" (see --list-profiles)");
  }
  return 0;
}

// The master side of a new pseudo-terminal, and our own handle on its slave:
// held open so the line keeps raw settings and does not hang up when the host
// closes it between two opens.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slavePath;
};

std::optional<std::string> OpenPty(Pty& pty) {
  // grantpt and unlockpt must both succeed before the slave can be opened; O_NOCTTY keeps either
  // end from becoming this process's controlling terminal.
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
    return std::string("pseudo-terminal: ") + std::strerror(errno);
  }
  const char* name = ptsname(pty.master);
  if (name == nullptr) return std::string("pseudo-terminal: ") + std::strerror(errno);
  pty.slavePath = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0) return pty.slavePath + ": " + std::strerror(errno);
  termios t{};
  if (tcgetattr(pty.slave, &t) == 0) {
    // Raw mode: no echo, line editing or CR/LF translation, so the protocol's binary frames cross
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(pty.slave, TCSANOW, &t);
  }
  // Non-blocking master: the loop's reads return when nothing is left, and a write to a full line
  // fails with EAGAIN instead of stalling the loop.
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return std::nullopt;
}

// PATH becomes a link to the slave. Only a link is replaced, never a file.
std::optional<std::string> MakeLink(const std::string& link, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link left by an earlier run counts as
  // existing and is replaced.
  const fs::file_status st = fs::symlink_status(link, ec);
  if (fs::exists(st)) {
    if (!fs::is_symlink(st)) return link + " exists and is not a symbolic link; not replaced";
    fs::remove(link, ec);
  }
  fs::create_symlink(target, link, ec);
  if (ec) return link + ": " + ec.message();
  return std::nullopt;
}

// Removes the link only while it still leads to this run's slave; a link pointed elsewhere since
// then is left alone.
void RemoveLink(const std::string& link, const std::string& target) {
  std::error_code ec;
  if (std::filesystem::read_symlink(link, ec) == target) std::filesystem::remove(link, ec);
}

// lateUs: how much later than due its bytes reached the pseudo-terminal, in all.
void PrintStatus(sparvane::sim::Unit& unit, int64_t lateUs) {
  // std::endl flushes, so a program reading standard output sees the line at once.
  const sparvane::sim::Status s = unit.GetStatus();
  std::cout << "mode=" << sparvane::sim::ModeName(s.mode) << " baud=" << s.baud
            << " index=" << s.index << " frames=" << s.frames << " bad-frames=" << s.badFrames
            << " tunnel=" << (s.behindTunnel ? "yes" : "no") << " wire-us=" << s.wireUs
            << " work-us=" << s.workUs << " late-us=" << lateUs << std::endl;
}

// A command line from standard input; false on quit.
bool Command(const std::string& line, sparvane::sim::Unit& unit, int64_t lateUs) {
  // Trailing spaces, tabs and a CR are cut. An all-blank line gives npos + 1, which wraps to 0 and
  // yields an empty command that is ignored.
  const std::string c = line.substr(0, line.find_last_not_of(" \t\r") + 1);
  if (c == "quit" || c == "exit") return false;
  if (c == "power-cycle" || c == "power-on") {
    unit.PowerOn();
  } else if (c == "power-off") {
    unit.PowerOff();
  } else if (c == "status") {
    PrintStatus(unit, lateUs);
    return true;
  } else if (!c.empty()) {
    std::cerr << "sparvane-sim: unknown command \"" << c
              << "\" (power-cycle, power-off, power-on, status, quit)" << std::endl;
    return true;
  } else {
    return true;
  }
  std::cout << "ok " << c << std::endl;
  return true;
}

// Order: unit and port, saved memories, faults, pseudo-terminal, link and registry entry,
// power-on, then the loop until quit, a signal or an I/O error.
int Serve(const Options& o) {
  // Timed waits wake within a few microseconds rather than the default 50.
  prctl(PR_SET_TIMERSLACK, 1UL);
  const Profile& profile = *sparvane::sim::FindProfile(o.profile);
  sparvane::sim::Unit unit(profile);
  sparvane::sim::SimulatedPort port(unit, sparvane::RealClock(), o.pace);

  std::string error;
  if (!o.stateDir.empty()) {
    sparvane::sim::Memories m = unit.GetMemories();
    // LoadState overwrites the current memories with the files the folder holds; SetMemories may
    // still refuse them with its own error text.
    if (sparvane::sim::LoadState(o.stateDir, m, error) != 0 || unit.SetMemories(m, error) != 0) {
      return Fail("state in " + o.stateDir + " not loaded: " + error);
    }
    // Writing back at once makes a folder that cannot be written fail at start rather than at the
    // first change.
    if (sparvane::sim::SaveState(o.stateDir, m, error) != 0) return Fail(error);
  }
  // Set before power-on, so the unit's first announcement is already subject to the faults.
  unit.SetFaults(o.faults);

  Pty pty;
  if (auto e = OpenPty(pty)) return Fail(*e);
  if (auto e = MakeLink(o.link, pty.slavePath)) return Fail(*e);
  sparvane::PortRegistry registry;
  // A registry failure only warns: com stays negative and no COM number is printed.
  const int com = registry.AddPath(o.link);
  if (com < 0) {
    std::cerr << "sparvane-sim: not added to " << registry.File() << ": " << registry.ErrorText()
              << std::endl;
  }

  // Zero time-out, so ReadByte in the drain loop below returns when nothing is due.
  port.Open(pty.slavePath, sparvane::sim::SimulatedPort::kFollowUnit);
  port.SetReadTimeout(0);
  unit.PowerOn();
  std::cout << "sparvane-sim: " << profile.name << " on " << pty.slavePath << " as " << o.link;
  if (com > 0) std::cout << " (COM" << com << ")";
  std::cout << std::endl;

  int64_t lateUs = 0;
  // Starts at the generation just loaded and saved, so nothing is rewritten until the memories
  // change.
  uint64_t saved = unit.GetStatus().generation;
  // Saves only when the generation has moved. After a failed write, saved still advances, so that
  // same generation is not retried.
  const auto saveChanges = [&] {
    const uint64_t generation = unit.GetStatus().generation;
    if (o.stateDir.empty() || generation == saved) return;
    if (sparvane::sim::SaveState(o.stateDir, unit.GetMemories(), error) != 0) {
      std::cerr << "sparvane-sim: " << error << std::endl;
    }
    saved = generation;
  };
  bool stdinOpen = true;
  std::string pending;
  int rc = 0;
  while (!stopSignal) {
    // Sleep until the unit has something due, the host writes or a command comes.
    // To the microsecond: a paced unit answers when its wire and programming
    // time are over, not at the next whole millisecond.
    int64_t waitUs = kIdleWaitUs;
    const int64_t due = unit.NextDueUs();
    // A negative value means nothing is due and the idle wait stands; otherwise the time left is
    // clamped to 0..20000 us, so a byte due in 1500 us gives {0 s, 1500000 ns}.
    if (due >= 0) waitUs = std::clamp<int64_t>(due - sparvane::RealClock().NowUs(), 0, waitUs);
    const timespec wait{static_cast<time_t>(waitUs / 1000000),
                        static_cast<long>(waitUs % 1000000 * 1000)};
    pollfd fds[2] = {{pty.master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // ppoll keeps the microsecond wait that poll's milliseconds would lose; EINTR leads back to
    // the stopSignal check.
    if (ppoll(fds, stdinOpen ? 2 : 1, &wait, nullptr) < 0 && errno != EINTR) {
      rc = Fail(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint8_t buf[4096];
      const ssize_t n = read(pty.master, buf, sizeof buf);
      if (n > 0) port.Write(buf, static_cast<size_t>(n));
    }
    // POLLHUP counts too: a closed standard input may report only that, and the read then returns
    // 0.
    if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        stdinOpen = false;  // keep serving; a signal ends it
      } else {
        pending.append(buf, static_cast<size_t>(n));
        bool quit = false;
        // Whole lines are handled in order and a partial one is kept for the next read; lines
        // still waiting after quit are dropped.
        for (size_t nl; !quit && (nl = pending.find('\n')) != std::string::npos;) {
          quit = !Command(pending.substr(0, nl), unit, lateUs);
          pending.erase(0, nl + 1);
        }
        if (quit) break;
      }
    }
    std::vector<uint8_t> out;
    int64_t lastDue = 0;
    for (;;) {
      const int64_t due = unit.NextDueUs();  // of the byte the read takes, if it is due
      uint8_t b = 0;
      if (!port.ReadByte(b)) break;
      out.push_back(b);
      // Only the last taken byte's due time is kept, for the lateness sum below.
      lastDue = due;
    }
    // Nobody reading and the line full: the bytes are lost, as on a cable.
    if (!out.empty() && write(pty.master, out.data(), out.size()) < 0 && errno != EAGAIN) {
      rc = Fail(std::string("pseudo-terminal: ") + std::strerror(errno));
      break;
    }
    // A busy machine wakes this loop late; the host then sees the unit answer late.
    if (!out.empty()) lateUs += std::max<int64_t>(0, sparvane::RealClock().NowUs() - lastDue);
    saveChanges();
  }
  // A change made in the pass that ended the loop (quit, a signal) is kept too.
  saveChanges();
  RemoveLink(o.link, pty.slavePath);
  close(pty.slave);
  close(pty.master);
  return rc;
}

}  // namespace

// Exit status is 0 after help, version or the list, 2 for a bad command line, and otherwise
// Serve's 0 or 1.
int main(int argc, char** argv) {
  Options o;
  const int parsed = ParseArgs(argc, argv, o);
  if (parsed != 0) return parsed == 2 ? 0 : 2;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a closed pipe then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return Serve(o);
}
