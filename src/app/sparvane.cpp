// sparvane: the operator window. Qt picks the platform (X11, Wayland); --help
// and --version answer without one. The options after them script what a
// technician does, for the screenshots of the documentation and the tests.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QStyleFactory>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "window/port_system.h"
#include "window/qt/sparvane_window.h"

namespace {

const char kUsage[] =
    R"(Usage: sparvane [/EXEDIR DIR] [/UPLOADER_CREATE FIRMWARE] [--connect] [--upload]
                [--screenshot FILE]

The operator window: connect to a control unit on a COM port (the port
registry ports.ini names them), read its identity and upload firmware.

  /EXEDIR DIR                the folder "from EXE" opens instead of the program's
  /UPLOADER_CREATE FIRMWARE  make a special updater for FIRMWARE and end
  --connect                  press Connect once the window is up
  --upload                   press Upload once the unit's head has been read
  --screenshot FILE          save the window as a PNG image and end: after the
                             first tick, with --connect once the head is shown,
                             with --upload a third into the upload
  --help                     this text
  --version                  the program's version
)";

struct Script {
  bool connect = false;
  bool upload = false;
  std::string screenshot;
};

// The scripted technician: presses what the options say, then takes the picture.
class Technician {
 public:
  Technician(sparvane::qt::SparvaneWindow& window, Script script)
      : window_(window), script_(std::move(script)) {}

  // Runs after every tick of the window.
  void Step() {
    sparvane::TForm1& f = window_.Form();
    if (script_.connect && !connectPressed_) {
      connectPressed_ = true;
      Press("ButtonConnect");
      return;
    }
    const bool headShown = f.ShownHead().hwTableState == 0 && !f.channel.jobActive.load() &&
                           f.channel.jobCode.load() == 0;
    if (script_.upload && !uploadPressed_ && headShown) {
      uploadPressed_ = true;
      Press("ButtonUpload");
      return;
    }
    if (script_.screenshot.empty()) return;
    const auto* bar = static_cast<QProgressBar*>(window_.ControlWidget("ProgressBarPart"));
    const bool ready = script_.upload ? uploadPressed_ && f.channel.jobActive.load() &&
                                            f.channel.jobCode.load() == sparvane::JOB_UPLOAD &&
                                            bar->isVisible() && bar->value() >= 300
                       : script_.connect ? headShown
                                         : true;
    if (!ready) return;
    const bool saved = window_.grab().save(QString::fromStdString(script_.screenshot), "PNG");
    if (!saved) std::cerr << "sparvane: cannot write " << script_.screenshot << "\n";
    script_.screenshot.clear();
    QCoreApplication::exit(saved ? 0 : 1);
  }

 private:
  void Press(const char* name) {
    if (auto* button = qobject_cast<QAbstractButton*>(window_.ControlWidget(name))) button->click();
  }

  sparvane::qt::SparvaneWindow& window_;
  Script script_;
  bool connectPressed_ = false;
  bool uploadPressed_ = false;
};

int RunWindow(int argc, char** argv) {
  std::vector<std::string> args;
  Script script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--connect") {
      script.connect = true;
    } else if (a == "--upload") {
      script.connect = script.upload = true;
    } else if (a == "--screenshot" && i + 1 < argc) {
      script.screenshot = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  sparvane::RegistryPortSystem ports;
  sparvane::qt::SparvaneWindow window(ports, args);
  if (std::optional<int> exit = window.Start()) return *exit;
  Technician technician(window, script);
  QObject::connect(&window.Timer(), &QTimer::timeout, &window,
                   [&technician] { technician.Step(); });
  window.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "sparvane " << SPARVANE_VERSION << "\n";
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  try {
    // Qt has taken its own options out of argv.
    return RunWindow(argc, argv);
  } catch (const std::exception& e) {
    // What escapes start-up or the loop is shown, and the program ends quietly.
    QMessageBox::critical(nullptr, "Error", QString::fromStdString(e.what()));
    return 0;
  }
}
