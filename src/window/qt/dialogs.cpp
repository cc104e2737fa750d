/*
 * Maps UiPort style codes onto a modal QMessageBox, and runs QFileDialog for open and save,
 * turning pipe-separated filters into Qt name filters.
 */
#include "window/qt/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace sparvane::qt {

namespace {

QMessageBox::Icon IconOf(int style) {
  // The high nibble of style picks the icon and the low nibble picks the buttons; icon codes other
  // than error and warning show no icon.
  switch (style & 0xF0) {
    case kAskIconError:
      return QMessageBox::Critical;
    case kAskIconWarning:
      return QMessageBox::Warning;
    default:
      return QMessageBox::NoIcon;
  }
}

QStringList FilterList(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  // Description and patterns are taken in pairs, and a trailing description without patterns is
  // dropped: "Hex|*.hex;*.bin" yields "Hex (*.hex *.bin)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    out << parts[i] + " (" + patterns + ")";
  }
  return out;
}

}  // namespace

int AskWithMessageBox(const std::string& text, const std::string& caption, int style) {
  const bool yesNo = (style & 0x0F) == kAskYesNo;
  QMessageBox box(IconOf(style), QString::fromStdString(caption), QString::fromStdString(text),
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  const int answer = box.exec();
  // A box without Yes/No answers Ok however it was closed; in a Yes/No box anything but Yes counts
  // as No.
  if (!yesNo) return kAnswerOk;
  return answer == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

QString QtFileFilter(const std::string& filter) {
  return FilterList(filter).join(";;");
}

std::optional<std::string> RunFileDialog(const FileDialogOptions& o, bool save) {
  const QString name = QString::fromStdString(o.fileName);
  QString dir = QString::fromStdString(o.initialDir);
  // With no start folder, a fileName that contains a slash supplies its own folder.
  if (dir.isEmpty() && name.contains('/')) dir = QFileInfo(name).absolutePath();
  QFileDialog dialog(nullptr, QString(), dir);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(!save && o.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!o.askOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const QStringList filters = FilterList(o.filter);
  dialog.setNameFilters(filters);
  // filterIndex counts from 1; a value outside the list leaves Qt's default filter selected.
  if (o.filterIndex >= 1 && o.filterIndex <= filters.size()) {
    dialog.selectNameFilter(filters[o.filterIndex - 1]);
  }
  // Only the last path part is preselected, inside the dialog's folder.
  if (!name.isEmpty()) dialog.selectFile(QFileInfo(name).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

}  // namespace sparvane::qt
