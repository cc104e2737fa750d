// A TForm1 driven tick by tick against an in-process simulated unit in virtual
// time: a scripted UiPort (answers queued per question, dialogs that return
// given paths), a port system that opens the unit, and a folder of its own for
// the executable, the settings and the marker files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/hex_file.h"
#include "files/ridid.h"
#include "files/startup_state.h"
#include "jobs/sim_fixture.h"
#include "scoped_env.h"
#include "scoped_startup_state.h"
#include "sim/profile.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "window/form1.h"

namespace sparvane::testing {

struct Asked {
  std::string text;
  std::string caption;
  int style = 0;
};

class ScriptedUi : public UiPort {
 public:
  // Answers by question text, in order; a question without one gets No, a box
  // without a question OK.
  std::map<std::string, std::deque<int>> answers;
  std::vector<Asked> asked;
  std::function<void()> whileAsking;  // runs while the box is open
  std::deque<std::optional<std::string>> dialogPaths;
  std::vector<FileDialogOptions> dialogs;
  std::string title;
  int width = 0;
  int height = 0;
  int closes = 0;
  std::vector<std::pair<int, int>> hotKeys;
  std::vector<std::pair<int, int>> portMessages;
  std::vector<MonitorRect> monitors{{0, 0, 1920, 1080}};

  void Answer(const std::string& text, int answer) { answers[text].push_back(answer); }

  int AskUser(const std::string& text, const std::string& caption, int style) override {
    asked.push_back({text, caption, style});
    if (whileAsking) whileAsking();
    auto it = answers.find(text);
    if (it != answers.end() && !it->second.empty()) {
      const int a = it->second.front();
      it->second.pop_front();
      return a;
    }
    return (style & kAskYesNo) ? kAnswerNo : kAnswerOk;
  }
  std::optional<std::string> OpenFileDialog(const FileDialogOptions& o) override {
    return Dialog(o);
  }
  std::optional<std::string> SaveFileDialog(const FileDialogOptions& o) override {
    return Dialog(o);
  }
  void SetTitle(const std::string& t) override { title = t; }
  void SetClientSize(int w, int h) override {
    width = w;
    height = h;
  }
  void CloseWindow() override { ++closes; }
  void RegisterHotKey(int id, int key) override { hotKeys.emplace_back(id, key); }
  void PostPortMessage(int port, int code) override { portMessages.emplace_back(port, code); }
  std::vector<MonitorRect> MonitorWorkAreas() override { return monitors; }

  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const Asked& a : asked) t.push_back(a.text);
    return t;
  }

 private:
  std::optional<std::string> Dialog(const FileDialogOptions& o) {
    dialogs.push_back(o);
    if (dialogPaths.empty()) return std::nullopt;
    std::optional<std::string> p = dialogPaths.front();
    dialogPaths.pop_front();
    return p;
  }
};

// The system's COM ports as the test lists them; every open reaches the unit.
// The tap on the link is installed before any worker runs: it can hold the
// worker inside a write until the test lets it go.
class SimPorts : public PortSystem {
 public:
  SimPorts(sim::Unit& unit, VirtualClock& clock) : unit_(unit), clock_(clock) {}

  std::optional<std::vector<int>> listed = std::vector<int>{1};
  int failOpens = 0;       // this many opens fail, as on a port another program holds
  bool claimOpen = false;  // the next open reports success and opens nothing
  int opens = 0;
  TappedPort* port = nullptr;

  // Holds the worker in its next write of a single byte (the link probe) or of
  // any frame, until Release.
  std::atomic<int> holdProbe{0};
  std::atomic<int> holdFrame{0};
  std::atomic<int> held{0};

  std::optional<std::vector<int>> ListPorts() override { return listed; }

  int Open(CBLAchan& ch, int number, int baud) override {
    ++opens;
    if (!port) {
      auto tapped =
          std::make_unique<TappedPort>(std::make_unique<sim::SimulatedPort>(unit_, clock_));
      port = tapped.get();
      port->onWrite = [this](std::vector<uint8_t>& bytes) { Written(bytes); };
      ch.AttachPort(std::move(tapped));
    }
    if (claimOpen) {
      claimOpen = false;
      return 0;
    }
    if (failOpens > 0) {
      --failOpens;
      ch.errorText = "COM" + std::to_string(number) + " busy";
      return 1;
    }
    return ch.OpenPortDevice("sim", baud);
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdProbe = 0;
    holdFrame = 0;
    released_.notify_all();
  }

 protected:
  // Every write on the link passes here on its way to the unit.
  virtual void Written(const std::vector<uint8_t>& bytes) { Hold(bytes); }

 private:
  void Hold(const std::vector<uint8_t>& bytes) {
    const bool probe = bytes.size() == 1;
    if (!(probe ? holdProbe.load() : holdFrame.load())) return;
    std::unique_lock<std::mutex> lock(mutex_);
    held = 1;
    released_.wait(lock, [&] { return !(probe ? holdProbe.load() : holdFrame.load()); });
    held = 0;
  }

  sim::Unit& unit_;
  VirtualClock& clock_;
  std::mutex mutex_;
  std::condition_variable released_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline const sim::Profile& ProfileNamed(const std::string& name) {
  const sim::Profile* p = sim::FindProfile(name);
  if (!p) throw std::runtime_error("no simulated profile " + name);
  return *p;
}

// A firmware image that fits the unit: a few pages of code at its start.
inline void WriteFirmware(const sim::Profile& p, const std::string& path) {
  const sim::Layout l = sim::LayoutOf(p);
  THexFile image(static_cast<uint32_t>(l.imageEnd));
  for (int a = l.imageStart; a < l.imageStart + 2 * p.pageSize; ++a) {
    image.data[static_cast<size_t>(a)] = static_cast<uint8_t>(a * 7 + 1);
  }
  EXPECT_EQ(image.StoreHex(path), 0) << image.hexError;
}

// The unit, its ports and a folder of its own for the executable, the
// settings, the markers and the records; the window on top of them, and how a
// tick and Connect reach it, are the subclass's.
template <typename Ports>
class UnitRig {
 public:
  explicit UnitRig(const sim::Profile& profile, const std::string& exeName)
      : config_("XDG_CONFIG_HOME", dir.File("config")),
        markers_("SPARVANE_MARKER_DIR", dir.File("markers")),
        data_("XDG_DATA_HOME", dir.File("data")),
        unit(profile, clock),
        ports(unit, clock),
        exePath(dir.File(exeName)) {
    std::filesystem::create_directories(dir.File("config"));
    std::filesystem::create_directories(dir.File("markers"));
    WriteText(exePath,
              "\x7f"
              "ELF a small program");
  }
  virtual ~UnitRig() = default;
  UnitRig(const UnitRig&) = delete;
  UnitRig& operator=(const UnitRig&) = delete;

  virtual TForm1& Form() = 0;

  // Appends a package with these entries (name, content; no content = an
  // empty entry) to the executable, or to another host file.
  void Package(const std::vector<std::pair<std::string, std::optional<std::string>>>& entries,
               const std::string& host = {}) {
    CRidid package;
    ASSERT_EQ(package.Open(host.empty() ? exePath : host, false), 2);
    for (const auto& [name, content] : entries) {
      if (content) {
        const std::string source = dir.File("entry.tmp");
        WriteText(source, *content);
        ASSERT_EQ(package.AddFile("", source, name, std::nullopt, false, 0), 0);
      } else {
        ASSERT_EQ(package.AddEntry("", name), 0);
      }
    }
    ASSERT_EQ(package.Write(), 0);
  }

  // Waits for the running job to end, as a tick of 50 ms would see it end.
  void Settle() {
    ASSERT_TRUE(WaitUntil([this] {
      return !Form().channel.WorkerRunning() || Form().channel.jobActive.load() == 0;
    })) << "job at step "
        << Form().channel.jobStep.load();
  }

  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      Settle();
      TimerTick();
    }
  }

  // Ticks until the condition holds; false after `limit` ticks.
  bool TickUntil(const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Tick();
    }
    return done();
  }

  // The unit switched on, and again while the worker does not hear it (a loaded
  // machine can start the worker late, or leave it at the last rate for a
  // while), as a technician would; false when ten tries did not link it.
  bool SwitchOnUntilLinked() {
    for (int i = 0; i < 10; ++i) {
      unit.PowerOn();
      if (WaitUntil([this] { return Form().channel.connected.load() != 0; },
                    std::chrono::seconds(6))) {
        return true;
      }
    }
    return false;
  }

  // Connect pressed, the unit powered on, the head read and shown.
  ::testing::AssertionResult ConnectAndRead() {
    PressConnect();
    if (!Form().channel.WorkerRunning()) return ::testing::AssertionFailure() << "no worker";
    if (!SwitchOnUntilLinked()) return ::testing::AssertionFailure() << "the unit never connected";
    if (!TickUntil([this] {
          return HeadShown() && Form().channel.jobCode.load() == 0 &&
                 !Form().channel.jobActive.load();
        })) {
      return ::testing::AssertionFailure() << "the head was never read";
    }
    return ::testing::AssertionSuccess();
  }

 protected:
  virtual void TimerTick() = 0;
  virtual void PressConnect() = 0;
  virtual bool HeadShown() { return Form().ShownHead().hwTableState != -1; }

 public:
  // The window sets the process's start-up state; it is put back as it was.
  ScopedStartupState startup;
  TempDir dir;

 private:
  ScopedEnv config_;
  ScopedEnv markers_;
  ScopedEnv data_;  // the programming records of the uploads

 public:
  VirtualClock clock;
  sim::Unit unit;
  Ports ports;
  std::string exePath;
};

class WindowRig : public UnitRig<SimPorts> {
 public:
  explicit WindowRig(const sim::Profile& profile, const std::string& exeName = "Zentor.exe")
      : UnitRig(profile, exeName) {}

  TForm1& Form() override { return *form; }

  // Builds the window and runs its creation: its exit code, if it ends the program.
  std::optional<int> Start(std::vector<std::string> args = {}) {
    form = std::make_unique<TForm1>(ui, ports, std::move(args), exePath);
    return form->CreateForm();
  }

  // The window's state, for the message of a failed check.
  std::string Describe() const {
    const TForm1& f = *form;
    std::string d = "status \"" + f.LabelInfo.text + "\" upload " + std::to_string(f.uploadState) +
                    " download " + std::to_string(f.downloadState) + " job " +
                    std::to_string(f.channel.jobCode.load()) + " active " +
                    std::to_string(f.channel.jobActive.load()) + " result " +
                    std::to_string(f.channel.jobResult) + " \"" + f.channel.errorText +
                    "\" worker " + std::to_string(f.channel.WorkerRunning()) + " connected " +
                    std::to_string(f.channel.connected.load()) + " tick " + std::to_string(f.tick);
    for (const Asked& a : ui.asked) d += "\n asked: " + a.text;
    return d;
  }

  std::string File(const std::string& name) const { return dir.File(name); }
  void Marker(const std::string& name, const std::string& text) {
    WriteText(dir.File("markers/" + name), text);
  }
  void Settings(const std::string& text, int mode = 0) {
    std::filesystem::create_directories(dir.File("config/sparvane"));
    WriteText(dir.File(std::string("config/sparvane/") +
                       (mode ? "Sparvane_v2.2_included.ini" : "Sparvane_v2.2.ini")),
              text);
  }

  ScriptedUi ui;
  std::unique_ptr<TForm1> form;  // declared last: the channel and its worker go first

 protected:
  void TimerTick() override { form->Timer1Timer(); }
  void PressConnect() override {
    if (!form->channel.WorkerRunning()) form->Connect(&form->ButtonConnect);
  }
};

}  // namespace sparvane::testing
