// The window on the screen (offscreen) over an in-process simulated unit: the
// window rig's unit, ports and folders, with the real Qt view as the UiPort.
// The view's timer is stopped; tests tick it themselves, after the worker has
// settled, as the window rig does.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "window/qt/sparvane_window.h"
#include "window/window_rig.h"

namespace sparvane::testing {

// The system's one COM port, COM1, reaching the unit. The worker's frames can
// be held and let through one at a time, so that a test sees a job in between.
class SteppedPorts : public PortSystem {
 public:
  SteppedPorts(sim::Unit& unit, VirtualClock& clock) : unit_(unit), clock_(clock) {}

  int failOpens = 0;  // this many opens fail, as on a port another program holds
  std::atomic<int> held{0};
  std::atomic<long> passed{0};

  std::optional<std::vector<int>> ListPorts() override { return std::vector<int>{1}; }

  int Open(CBLAchan& ch, int number, int baud) override {
    if (!attached_) {
      auto port = std::make_unique<TappedPort>(std::make_unique<sim::SimulatedPort>(unit_, clock_));
      port->onWrite = [this](std::vector<uint8_t>& bytes) {
        if (bytes.size() > 1) Frame();  // single bytes are the link probe
      };
      ch.AttachPort(std::move(port));
      attached_ = true;
    }
    if (failOpens > 0) {
      --failOpens;
      ch.errorText = "COM" + std::to_string(number) + " busy";
      return 1;
    }
    return ch.OpenPortDevice("sim", baud);
  }

  // From now on every frame waits for a Step.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    stepping_ = true;
    allowed_ = 0;
  }
  // Lets one frame through.
  void Step() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++allowed_;
    go_.notify_all();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    stepping_ = false;
    go_.notify_all();
  }

 private:
  void Frame() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stepping_) return;
    held = 1;
    go_.wait(lock, [this] { return !stepping_ || allowed_ > 0; });
    if (stepping_) --allowed_;
    held = 0;
    ++passed;
  }

  sim::Unit& unit_;
  VirtualClock& clock_;
  bool attached_ = false;
  std::mutex mutex_;
  std::condition_variable go_;
  bool stepping_ = false;
  int allowed_ = 0;
};

class QtRig {
 public:
  explicit QtRig(const sim::Profile& profile)
      : config_("XDG_CONFIG_HOME", dir.File("config")),
        markers_("SPARVANE_MARKER_DIR", dir.File("markers")),
        data_("XDG_DATA_HOME", dir.File("data")),
        unit(profile, clock),
        ports(unit, clock),
        exePath(dir.File("Zentor.exe")) {
    WriteText(exePath,
              "\x7f"
              "ELF a small program");
  }
  ~QtRig() { window.reset(); }

  void Package(const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
    CRidid package;
    ASSERT_EQ(package.Open(exePath, false), 2);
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

  std::optional<int> Start() {
    window = std::make_unique<qt::SparvaneWindow>(ports, std::vector<std::string>{}, exePath);
    const std::optional<int> exit = window->Start();
    window->Timer().stop();
    window->show();
    return exit;
  }

  TForm1& form() { return window->Form(); }
  template <typename W = QWidget>
  W* Widget(const std::string& name) {
    return qobject_cast<W*>(window->ControlWidget(name));
  }
  void Click(const std::string& name) {
    QAbstractButton* b = Widget<QAbstractButton>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(WaitUntil([this] {
        return !form().channel.WorkerRunning() || form().channel.jobActive.load() == 0;
      }));
      window->Tick();
    }
  }
  bool TickUntil(const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Tick();
    }
    return done();
  }

  // Connect clicked, the unit powered on, the head read and shown.
  ::testing::AssertionResult ConnectAndRead() {
    Click("ButtonConnect");
    if (!form().channel.WorkerRunning()) return ::testing::AssertionFailure() << "no worker";
    unit.PowerOn();
    if (!WaitUntil([this] { return form().channel.connected.load() != 0; }))
      return ::testing::AssertionFailure() << "the unit never connected";
    if (!TickUntil([this] {
          return form().ShownHead().hwTableState == 0 && form().channel.jobCode.load() == 0 &&
                 !form().channel.jobActive.load();
        })) {
      return ::testing::AssertionFailure() << "the head was never read";
    }
    return ::testing::AssertionSuccess();
  }

  ScopedStartupState startup;
  TempDir dir;

 private:
  ScopedEnv config_;
  ScopedEnv markers_;
  ScopedEnv data_;  // the programming records of the uploads

 public:
  VirtualClock clock;
  sim::Unit unit;
  SteppedPorts ports;
  std::string exePath;
  std::unique_ptr<qt::SparvaneWindow> window;
};

// Answers every message box that opens with one button, as a person would
// click it, and keeps what each box showed.
class BoxAnswerer {
 public:
  struct Seen {
    QString caption, text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };

  explicit BoxAnswerer(QMessageBox::StandardButton answer) {
    QObject::connect(&poll_, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
      box->button(answer)->click();
    });
    poll_.start(5);
  }
  std::vector<Seen> seen;

 private:
  QTimer poll_;
};

}  // namespace sparvane::testing
