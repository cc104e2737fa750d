// UiPort: everything the window's logic asks of a person and of the desktop.
// The Qt view implements it; tests script it. Nothing else in window/ knows a
// toolkit. Called on the window's thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/settings.h"

namespace sparvane {

// Message box styles: one button set plus one icon.
inline constexpr int kAskOk = 0x00;
inline constexpr int kAskYesNo = 0x04;
inline constexpr int kAskIconError = 0x10;
inline constexpr int kAskIconWarning = 0x30;

// Buttons a message box returns.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

struct FileDialogOptions {
  std::string fileName;    // proposed file name (may carry a directory)
  std::string initialDir;  // empty: the toolkit's choice
  std::string filter;      // "Text|*.a;*.b|Other|*.c"
  int filterIndex = 1;     // from 1
  bool mustExist = false;  // open: the path and file must exist
  bool askOverwrite = false;
};

class UiPort {
 public:
  virtual ~UiPort() = default;

  // A modal message box with no owner window; returns the button pressed.
  virtual int AskUser(const std::string& text, const std::string& caption, int style) = 0;
  // The chosen path; nothing when cancelled.
  virtual std::optional<std::string> OpenFileDialog(const FileDialogOptions& options) = 0;
  virtual std::optional<std::string> SaveFileDialog(const FileDialogOptions& options) = 0;

  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetClientSize(int width, int height) = 0;
  // Asks the window to close; the view then runs TForm1::CloseForm.
  virtual void CloseWindow() = 0;
  // A system-wide key for the window (F11); the view calls TForm1::HotKey(id).
  virtual void RegisterHotKey(int id, int virtualKey) = 0;
  // The port message to cooperating applications that may hold the same port.
  virtual void PostPortMessage(int port, int code) = 0;
  // The monitors' work areas, for fitting the window onto one.
  virtual std::vector<MonitorRect> MonitorWorkAreas() = 0;
};

}  // namespace sparvane
