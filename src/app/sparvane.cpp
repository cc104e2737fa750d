// sparvane: the operator window. Qt picks the platform (X11, Wayland); --help
// and --version answer without one. The options after them script what a
// technician does, for the screenshots of the documentation and the tests.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "files/startup_state.h"
#include "window/port_system.h"
#include "window/qt/sparvane_window.h"

namespace {

const char kUsage[] =
    R"(Usage: sparvane [/EXEDIR DIR] [/UPLOADER_CREATE FIRMWARE] [--connect] [--upload]
                [--screenshot FILE] [--report] [--answer yes|no]

The operator window: connect to a control unit on a COM port (the port
registry ports.ini names them), read its identity and upload firmware.

  /EXEDIR DIR                the folder "from EXE" opens instead of the program's
  /UPLOADER_CREATE FIRMWARE  make a special updater for FIRMWARE and end
  --connect                  press Connect once the window is up (a special
                             updater or fuse tester: press its Upload or Test
                             button, which connects and starts by itself)
  --upload                   press Upload once the unit's head has been read
  --screenshot FILE          save the window as a PNG image and end: after the
                             first tick, with --connect once the head is shown,
                             with --upload a third into the upload
  --report                   print what the operator is shown on standard
                             output, a line each: "status: TEXT" for the status
                             line, "prompt: TEXT" for the instruction beside it,
                             "CAPTION: TEXT" for a message box
  --answer yes|no            answer every message box so, without showing it
  --help                     this text
  --version                  the program's version

SIGTERM, SIGINT and SIGHUP close the window as its close button does; a second
one ends the program at once.
)";

struct Script {
  bool connect = false;
  bool upload = false;
  bool report = false;
  std::optional<int> answer;
  std::string screenshot;
};

// One line of --report: a text shown on several lines of the window is on one.
void Report(const std::string& what, std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::cout << what << ": " << text << std::endl;
}

// The window with its message boxes reported and answered as the script says.
class ScriptedWindow : public sparvane::qt::SparvaneWindow {
 public:
  ScriptedWindow(sparvane::PortSystem& ports, std::vector<std::string> args, const Script& script)
      : SparvaneWindow(ports, std::move(args)), script_(script) {}

  int AskUser(const std::string& text, const std::string& caption, int style) override {
    if (script_.report) Report(caption, text);
    if (script_.answer) return *script_.answer;
    return SparvaneWindow::AskUser(text, caption, style);
  }

 private:
  const Script& script_;
};

// The scripted technician: presses what the options say, reports what is
// shown, then takes the picture.
class Technician {
 public:
  Technician(sparvane::qt::SparvaneWindow& window, Script script)
      : window_(window), script_(std::move(script)) {}

  // Runs after every tick of the window.
  void Step() {
    sparvane::TForm1& f = window_.Form();
    if (script_.report) {
      ReportChange("status", f.LabelInfo.text, status_);
      ReportChange("prompt", f.LabelInfo1.text, prompt_);
    }
    if (script_.connect && !connectPressed_) {
      connectPressed_ = true;
      // The special modes have no Connect button: their one button connects,
      // and the upload (or the test) follows the link by itself.
      if (sparvane::Startup().runMode != 0) {
        uploadPressed_ = true;
        Press("ButtonUpload");
      } else {
        Press("ButtonConnect");
      }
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

  static void ReportChange(const char* what, const std::string& now, std::string& last) {
    if (now == last) return;
    last = now;
    if (!now.empty()) Report(what, now);
  }

  sparvane::qt::SparvaneWindow& window_;
  Script script_;
  bool connectPressed_ = false;
  bool uploadPressed_ = false;
  std::string status_;
  std::string prompt_;
};

// A termination signal closes the window through its close button's path, so
// that the settings are saved and the port is given back; the handler only
// wakes the event loop.
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
  // A window that will not close (a job runs and the operator said no) still
  // ends on the next one.
  signal(sig, SIG_DFL);
}

void CloseOnTerminationSignals(QWidget& window) {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char bytes[16];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    window.close();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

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
    } else if (a == "--report") {
      script.report = true;
    } else if (a == "--answer" && i + 1 < argc) {
      const std::string answer = argv[++i];
      if (answer != "yes" && answer != "no") {
        std::cerr << "sparvane: --answer takes yes or no, not \"" << answer << "\"\n";
        return 2;
      }
      script.answer = answer == "yes" ? sparvane::kAnswerYes : sparvane::kAnswerNo;
    } else {
      args.push_back(a);
    }
  }
  sparvane::RegistryPortSystem ports;
  ScriptedWindow window(ports, args, script);
  if (std::optional<int> exit = window.Start()) return *exit;
  Technician technician(window, script);
  QObject::connect(&window.Timer(), &QTimer::timeout, &window,
                   [&technician] { technician.Step(); });
  CloseOnTerminationSignals(window);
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
