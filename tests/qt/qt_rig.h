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

// The window rig's ports, with the worker's frames held and let through one at
// a time, so that a test sees a job in between.
class SteppedPorts : public SimPorts {
 public:
  using SimPorts::SimPorts;

  std::atomic<long> passed{0};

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

 protected:
  void Written(const std::vector<uint8_t>& bytes) override {
    if (bytes.size() > 1) Frame();  // single bytes are the link probe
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

  std::mutex mutex_;
  std::condition_variable go_;
  bool stepping_ = false;
  int allowed_ = 0;
};

class QtRig : public UnitRig<SteppedPorts> {
 public:
  explicit QtRig(const sim::Profile& profile) : UnitRig(profile, "Zentor.exe") {}

  TForm1& Form() override { return window->Form(); }

  std::optional<int> Start() {
    window = std::make_unique<qt::SparvaneWindow>(ports, std::vector<std::string>{}, exePath);
    const std::optional<int> exit = window->Start();
    window->Timer().stop();
    window->show();
    return exit;
  }

  template <typename W = QWidget>
  W* Widget(const std::string& name) {
    return qobject_cast<W*>(window->ControlWidget(name));
  }
  void Click(const std::string& name) {
    QAbstractButton* b = Widget<QAbstractButton>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  std::unique_ptr<qt::SparvaneWindow> window;

 protected:
  void TimerTick() override { window->Tick(); }
  void PressConnect() override { Click("ButtonConnect"); }
  // The view's tests use units the table knows.
  bool HeadShown() override { return Form().ShownHead().hwTableState == 0; }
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
