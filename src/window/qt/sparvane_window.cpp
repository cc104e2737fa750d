/*
 * A Qt main window that drives a TForm1. It builds one widget per form control and passes clicks,
 * edits, hot keys, bus messages and a 50 ms timer tick to the form. After each of these, Sync
 * copies every control record back onto its widget. It also serves the form's requests for
 * dialogs, title, size, closing, hot keys, port messages and monitor areas. Start must run before
 * any tick, and the form is destroyed before its widgets.
 */
#include "window/qt/sparvane_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "window/head_text.h"
#include "window/qt/control_widget.h"
#include "window/qt/dialogs.h"
#include "window/qt/form_controls.h"

namespace sparvane::qt {

namespace {

constexpr int kTickMs = 50;
constexpr int kVirtualKeyF1 = 0x70;
constexpr uint32_t kKeysymF1 = 0xFFBE;

}  // namespace

SparvaneWindow::SparvaneWindow(PortSystem& ports, std::vector<std::string> args,
                               std::string exePath)
    : form_(std::make_unique<TForm1>(*this, ports, std::move(args), std::move(exePath))),
      bus_(std::make_unique<PortBus>([this](int port, int code) {
        form_->PortMessage(port, code);
        Sync();
      })) {
  setObjectName("Form1");
  setFont(WindowFont(8));
  BuildWidgets();
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &SparvaneWindow::Tick);
}

SparvaneWindow::~SparvaneWindow() {
  // Ticks and the global key are stopped first, because both call into the form.
  timer_.stop();
  hotKey_.reset();
  // The form goes before its widgets: its channel stops the worker and
  // releases the port.
  form_.reset();
}

void SparvaneWindow::BuildWidgets() {
  for (const NamedControl& nc : FormControls(*form_)) {
    // A grouped control's parent is its group's widget, which must already be in widgets_.
    QWidget* parent = nc.group ? widgets_.at(nc.group) : this;
    QWidget* w = MakeControlWidget(*nc.control, parent);
    w->setObjectName(nc.name);
    widgets_[nc.control] = w;
    shown_.push_back({nc.control, w, nc.group});
    Wire(*nc.control, *w);
  }
  AddFieldCaptions();
  Sync();
}

// The captions before the device fields belong to their group and hide with it.
void SparvaneWindow::AddFieldCaptions() {
  TForm1& f = *form_;
  const std::pair<Control*, const char*> fields[] = {
      {&f.EditProcessor, kCaptionProcessor}, {&f.EditCustomer, kCaptionCustomer},
      {&f.EditHWKey, kCaptionHwKey},         {&f.EditBLlen, kCaptionBlLength},
      {&f.EditBLver, kCaptionBlVersion},     {&f.EditBoot, kCaptionBoot},
      {&f.EditSN, kCaptionSerial},           {&f.EditLastProg, kCaptionLastProg},
      {&f.EditVerHex, kCaptionVerHex},       {&f.EditNote, kCaptionNote},
  };
  for (const auto& [field, text] : fields) {
    // A field above GroupSet's top belongs to GroupHW; every other field belongs to GroupSet.
    Control& group = field->top < f.GroupSet.top ? f.GroupHW : f.GroupSet;
    auto* caption = new QLabel(QString::fromUtf8(text), widgets_.at(&group));
    // EditSN's caption is named CaptionSN, so it can be found by name like the controls.
    caption->setObjectName(widgets_.at(field)->objectName().replace("Edit", "Caption"));
    // The group's style sheet would give its children the application's font.
    caption->setFont(WindowFont(8));
    // The caption sits to the left of its field: for a field at left 120 in a group at left 8, the
    // caption starts at 12, is 96 pixels wide and ends 4 pixels before the field.
    caption->setGeometry(12, field->top - group.top + 3, field->left - group.left - 16,
                         field->height - 4);
  }
}

void SparvaneWindow::Wire(Control& c, QWidget& w) {
  // The new state goes into the record before the form is told. textEdited, activated and clicked
  // fire only on the operator's actions, so the setText, setCurrentIndex and setChecked calls made
  // by Sync do not call back in.
  switch (c.kind) {
    case ControlKind::kButton:
      connect(static_cast<QPushButton*>(&w), &QPushButton::clicked, this,
              [this, &c] { OnClick(c); });
      break;
    case ControlKind::kCheckBox:
      connect(static_cast<QCheckBox*>(&w), &QCheckBox::clicked, this, [this, &c](bool on) {
        c.checked = on;
        OnClick(c);
      });
      break;
    case ControlKind::kComboBox:
      connect(static_cast<QComboBox*>(&w), &QComboBox::activated, this, [this, &c](int index) {
        c.itemIndex = index;
        OnClick(c);
      });
      break;
    case ControlKind::kEdit:
      connect(static_cast<QLineEdit*>(&w), &QLineEdit::textEdited, this,
              [this, &c](const QString& text) { OnEdit(c, text.toStdString()); });
      break;
    default:
      break;
  }
}

void SparvaneWindow::OnClick(Control& c) {
  TForm1& f = *form_;
  // Handlers are chosen by record address; a control without a handler only gets a Sync.
  if (&c == &f.ButtonConnect) {
    f.Connect(&c);
  } else if (&c == &f.ButtonUpload) {
    f.Upload(&c);
  } else if (&c == &f.ButtonSetFile || &c == &f.ButtonSetFileExe) {
    f.SetFile(&c);
  } else if (&c == &f.ButtonAuto) {
    f.Automat(&c);
  } else if (&c == &f.ButtonSpecial) {
    f.CreateUpdaterClick(&c);
  } else if (&c == &f.ButtonDownload) {
    f.Download(&c);
  } else if (&c == &f.ButtonSpecTunnel) {
    f.ButtonSpecClick(&c);
  } else if (&c == &f.ButtonLD) {
    f.ButtonLDClick(&c);
  } else if (&c == &f.ButtonST) {
    f.ButtonSTClick(&c);
  } else if (&c == &f.ButtonER) {
    f.ButtonERClick(&c);
  } else if (&c == &f.ButtonEW) {
    f.ButtonEWClick(&c);
  } else if (&c == &f.CheckBoxAutoDisconnect) {
    f.CheckBoxAutoDisconnectClick();
  } else if (&c == &f.CheckBoxAutoUpload) {
    f.CheckBoxUploadClick();
  } else if (&c == &f.ComboBoxComPort) {
    f.ComChange();
  }
  Sync();
}

void SparvaneWindow::OnEdit(Control& c, const std::string& text) {
  // The file and note fields go through the form's setters; any other edit is stored in the record
  // as typed.
  if (&c == &form_->EditFile) {
    form_->SetEditFileText(text);
  } else if (&c == &form_->EditNote) {
    form_->SetEditNoteText(text);
  } else {
    c.text = text;
  }
  Sync();
}

std::optional<int> SparvaneWindow::Start() {
  // A value from CreateForm is an exit code: the window is then neither placed nor ticking.
  if (std::optional<int> exit = form_->CreateForm()) return exit;
  move(form_->formLeft, form_->formTop);
  Sync();
  timer_.start();
  return std::nullopt;
}

void SparvaneWindow::Tick() {
  form_->Timer1Timer();
  Sync();
}

void SparvaneWindow::Sync() {
  for (const Shown& s : shown_) {
    // Grouped records are placed relative to their group's top-left corner.
    CopyControl(*s.control, *s.widget, s.group ? QPoint(s.group->left, s.group->top) : QPoint());
  }
  SetTitle(form_->caption);
  SetClientSize(form_->clientWidth, form_->clientHeight);
}

QWidget* SparvaneWindow::ControlWidget(const std::string& name) const {
  return findChild<QWidget*>(QString::fromStdString(name));
}

int SparvaneWindow::AskUser(const std::string& text, const std::string& caption, int style) {
  return AskWithMessageBox(text, caption, style);
}

std::optional<std::string> SparvaneWindow::OpenFileDialog(const FileDialogOptions& options) {
  return RunFileDialog(options, false);
}

std::optional<std::string> SparvaneWindow::SaveFileDialog(const FileDialogOptions& options) {
  return RunFileDialog(options, true);
}

void SparvaneWindow::SetTitle(const std::string& title) {
  const QString t = QString::fromStdString(title);
  if (windowTitle() != t) setWindowTitle(t);
}

void SparvaneWindow::SetClientSize(int width, int height) {
  // setFixedSize also prevents the operator from resizing the window.
  if (size() != QSize(width, height)) setFixedSize(width, height);
}

void SparvaneWindow::CloseWindow() {
  // Asked from inside a tick: the close runs once the tick is over.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void SparvaneWindow::RegisterHotKey(int id, int virtualKey) {
  // Only F1 to F24 are accepted: virtual key 0x7A gives n = 10, which is Qt's F11 and keysym
  // 0xFFC8.
  const int n = virtualKey - kVirtualKeyF1;
  if (n < 0 || n >= 24) return;
  auto pressed = [this, id] {
    form_->HotKey(id);
    Sync();
  };
  // The application shortcut works whenever a window of this program has the focus, and the grab,
  // when X11 grants it, covers other windows. A new call replaces the previous grab.
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1 + n), this);
  shortcut->setContext(Qt::ApplicationShortcut);
  connect(shortcut, &QShortcut::activated, this, pressed);
  hotKey_ = std::make_unique<GlobalHotKey>(kKeysymF1 + static_cast<uint32_t>(n), pressed);
}

void SparvaneWindow::PostPortMessage(int port, int code) {
  bus_->Notify(port, code);
}

std::vector<MonitorRect> SparvaneWindow::MonitorWorkAreas() {
  std::vector<MonitorRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    // availableGeometry leaves out panels and docks.
    const QRect r = screen->availableGeometry();
    areas.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  return areas;
}

void SparvaneWindow::closeEvent(QCloseEvent* event) {
  // The position is saved before CloseForm so the form can store it; a refused close keeps both
  // the window and its timer running.
  form_->formLeft = pos().x();
  form_->formTop = pos().y();
  if (!form_->CloseForm()) {
    event->ignore();
    return;
  }
  timer_.stop();
  event->accept();
}

}  // namespace sparvane::qt
