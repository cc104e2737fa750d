// The window's modal dialogs: message boxes in the style codes of UiPort, and
// the open and save dialogs with their filters and start folders.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "window/ui_port.h"

namespace sparvane::qt {

// A modal message box with no owner; returns kAnswerOk, kAnswerYes or kAnswerNo
// (a Yes/No box closed without a choice answers No).
int AskWithMessageBox(const std::string& text, const std::string& caption, int style);

// "Text|*.a;*.b|Other|*.c" as Qt's "Text (*.a *.b);;Other (*.c)".
QString QtFileFilter(const std::string& filter);

// The chosen path; nothing when cancelled.
std::optional<std::string> RunFileDialog(const FileDialogOptions& options, bool save);

}  // namespace sparvane::qt
