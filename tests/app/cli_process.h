// Runs a program of ours as a child process with its output in pipes, for the
// end-to-end tests of sparvane-cli: wait for a condition on the output, send a
// signal, write to its standard input, collect its exit code. Every wait has a
// bound; a child still running at the end is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace sparvane::testing {

class ChildProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or replacing) ours
    bool stdinPipe = false;                  // else standard input is /dev/null
    int stdinFd = -1;                        // a descriptor to give as standard input
  };

  ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    int out[2];
    int err[2];
    int in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    if (options.stdinPipe && pipe2(in, O_CLOEXEC) != 0) return;

    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!options.env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [key, value] : options.env) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      // As a shell starts it: a test that ignores SIGPIPE must not pass that on.
      signal(SIGPIPE, SIG_DFL);
      int input = options.stdinPipe      ? in[0]
                  : options.stdinFd >= 0 ? options.stdinFd
                                         : open("/dev/null", O_RDONLY);
      dup2(input, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (options.stdinPipe) {
      close(in[0]);
      inFd_ = in[1];
    }
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_, inFd_}) {
      if (fd >= 0) close(fd);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // False once its output has ended (it exited, or closed both).
  bool Running() const { return outFd_ >= 0 || errFd_ >= 0; }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

  // Reads output until `done` holds; false when the child's output ended or
  // the bound passed first.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (outFd_ < 0 && errFd_ < 0) return false;
      if (std::chrono::steady_clock::now() >= end) return false;
      Pump(50);
    }
    return true;
  }

  bool WaitForErr(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(60)) {
    return WaitFor([&] { return err_.find(text) != std::string::npos; }, bound);
  }
  bool WaitForOut(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(60)) {
    return WaitFor([&] { return out_.find(text) != std::string::npos; }, bound);
  }

  // Whether it has `file` open (a path as the links in /proc name it).
  bool HoldsOpen(const std::filesystem::path& file) const {
    std::error_code ec;
    for (const std::filesystem::directory_entry& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::error_code lec;
      if (std::filesystem::read_symlink(fd.path(), lec) == file) return true;
    }
    return false;
  }

  void Signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
  }

  // Closes our end of its standard output, as a reader that goes away does.
  void CloseOut() {
    if (outFd_ >= 0) Close(outFd_);
  }

  void Write(const std::string& text) {
    if (inFd_ >= 0 && write(inFd_, text.data(), text.size()) < 0) Close(inFd_);
  }

  // Reads to the end of the output and reaps the child: its exit code, 128 + the
  // signal that ended it, or -1 when it did not end within the bound (then it
  // is killed). `usage`, when given, gets the child's resource usage.
  int Wait(std::chrono::seconds bound = std::chrono::seconds(120), rusage* usage = nullptr) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (outFd_ >= 0 || errFd_ >= 0) {
      if (std::chrono::steady_clock::now() >= end) break;
      Pump(50);
    }
    int status = 0;
    while (!exited_) {
      pid_t r = wait4(pid_, &status, WNOHANG, usage);
      if (r == pid_) {
        exited_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      poll(nullptr, 0, 10);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  static void Close(int& fd) {
    close(fd);
    fd = -1;
  }

  void Pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    ReadSome(fds[0], outFd_, out_);
    ReadSome(fds[1], errFd_, err_);
  }

  static void ReadSome(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      into.append(buf, static_cast<size_t>(n));
    else
      Close(fd);
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int outFd_ = -1;
  int errFd_ = -1;
  int inFd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace sparvane::testing
