// The window on the screen: one widget per control record of TForm1, named as
// the control, and the desktop side of UiPort. The records decide; the window
// copies them onto the widgets after every tick and every event, and turns
// clicks, edits and keys into the form's handlers.
#pragma once

#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/form1.h"
#include "window/qt/global_hot_key.h"
#include "window/qt/port_bus.h"

namespace sparvane::qt {

class SparvaneWindow : public QWidget, public UiPort {
 public:
  // args: the command-line arguments after the program's name.
  SparvaneWindow(PortSystem& ports, std::vector<std::string> args,
                 std::string exePath = OwnExecutablePath());
  ~SparvaneWindow() override;

  // Runs the form's creation, places the window and starts the 50 ms timer;
  // the caller shows it. A value: the program ends with that exit code.
  std::optional<int> Start();

  TForm1& Form() { return *form_; }
  QTimer& Timer() { return timer_; }
  // One tick of the form, then the copy onto the widgets.
  void Tick();
  // Copies every record, the title and the client size onto the window.
  void Sync();
  // The widget of a control, by the control's name.
  QWidget* ControlWidget(const std::string& name) const;
  const PortBus& Bus() const { return *bus_; }
  bool HotKeyGrabbed() const { return hotKey_ && hotKey_->Grabbed(); }

  // UiPort.
  int AskUser(const std::string& text, const std::string& caption, int style) override;
  std::optional<std::string> OpenFileDialog(const FileDialogOptions& options) override;
  std::optional<std::string> SaveFileDialog(const FileDialogOptions& options) override;
  void SetTitle(const std::string& title) override;
  void SetClientSize(int width, int height) override;
  void CloseWindow() override;
  void RegisterHotKey(int id, int virtualKey) override;
  void PostPortMessage(int port, int code) override;
  std::vector<MonitorRect> MonitorWorkAreas() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWidgets();
  void AddFieldCaptions();
  void Wire(Control& control, QWidget& widget);
  void OnClick(Control& control);
  void OnEdit(Control& control, const std::string& text);

  std::unique_ptr<TForm1> form_;
  struct Shown {
    Control* control;
    QWidget* widget;
    const Control* group;  // the parent's record; none: the window
  };
  std::vector<Shown> shown_;
  std::map<const Control*, QWidget*> widgets_;
  QTimer timer_;
  std::unique_ptr<PortBus> bus_;
  std::unique_ptr<GlobalHotKey> hotKey_;
};

}  // namespace sparvane::qt
