// The Qt view over the window's logic, offscreen: the widgets mirror the
// records, clicks and keys reach the handlers, message boxes are real ones.
#include <gtest/gtest.h>

#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include "qt/qt_rig.h"
#include "window/qt/dialogs.h"
#include "window/qt/form_controls.h"

namespace sparvane {
namespace {

using testing::BoxAnswerer;
using testing::ProfileNamed;
using testing::QtRig;

constexpr const char* kFits = "250101C+_Zentor4_B.hex";
constexpr const char* kFirmwareText = ":00000001FF\n";
constexpr const char* kDisconnectQuestion =
    "Connection is in procces...\nAre you sure to disconnect now ?";

QString ShownText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

// Every record has its widget, under its name, where and as the record says.
void ExpectMirrored(QtRig& rig) {
  for (const qt::NamedControl& nc : qt::FormControls(rig.Form())) {
    QWidget* w = rig.window->ControlWidget(nc.name);
    ASSERT_NE(w, nullptr) << nc.name;
    const Control& c = *nc.control;
    const QPoint at = w->mapTo(rig.window.get(), QPoint(0, 0));
    EXPECT_EQ(QRect(at, w->size()), QRect(c.left, c.top, c.width, c.height)) << nc.name;
    EXPECT_EQ(!w->isHidden(), c.visible) << nc.name;
    EXPECT_EQ(w->isEnabled(), c.enabled) << nc.name;
    EXPECT_EQ(w->font().pointSize(), c.fontSize) << nc.name;
    if (c.kind != ControlKind::kComboBox && c.kind != ControlKind::kProgressBar &&
        c.kind != ControlKind::kBevel) {
      EXPECT_EQ(ShownText(w).toStdString(), c.text) << nc.name;
    }
  }
  EXPECT_EQ(rig.window->size(), QSize(rig.Form().clientWidth, rig.Form().clientHeight));
  EXPECT_EQ(rig.window->windowTitle().toStdString(), rig.Form().caption);
}

// Started, connected, the head read, and a firmware that fits in EditFile.
void ConnectWithFirmware(QtRig& rig) {
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  ASSERT_TRUE(rig.ConnectAndRead());
  const std::string path = rig.dir.File(kFits);
  testing::WriteFirmware(rig.unit.GetProfile(), path);
  rig.Form().SetEditFileText(path);
}

// Upload clicked and its job held in its first frame.
void UploadHeld(QtRig& rig) {
  rig.Click("ButtonUpload");
  rig.ports.Hold();
  rig.Form().Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return rig.ports.held.load() != 0; }));
}

bool Uploaded(QtRig& rig) {
  return rig.TickUntil(
      [&] { return rig.Widget<QLabel>("LabelInfo")->text() == "HEX succesfully uploaded"; });
}

TEST(QtStartUp, TheWidgetsMirrorTheRecordsInEachMode) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> package;
    int runMode;
    QSize size;
    std::vector<std::string> shown, hidden;
  };
  const Case cases[] = {
      {"normal",
       {},
       0,
       {862, 121},
       {"EditFile", "ButtonConnect", "ButtonUpload", "ComboBoxComPort", "LabelInfo"},
       {"Label1", "Bevel1", "ButtonSpecTunnel"}},
      {"special updater",
       {{"230115b_Zentor_v12.hex", kFirmwareText}, {"240301a_ZIR.exe", std::nullopt}},
       1,
       {800, 260},
       {"Label1", "Label4", "Bevel4", "ButtonUpload", "ComboBoxComPort"},
       {"EditFile", "ButtonConnect", "GroupHW", "GroupSet", "EditProcessor", "EditNote"}},
      {"fuse tester",
       {{"test2.tst", std::nullopt}},
       2,
       {800, 260},
       {"Label1"},
       {"EditFile", "EditHWKey"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtRig rig(ProfileNamed("atmega128"));
    rig.Package(c.package);
    ASSERT_EQ(rig.Start(), std::nullopt);
    rig.Tick();
    EXPECT_EQ(Startup().runMode, c.runMode);
    EXPECT_EQ(rig.window->size(), c.size);
    // What the operator sees: a field of a hidden group is hidden with it.
    QWidget* window = rig.window.get();
    for (const std::string& n : c.shown) EXPECT_TRUE(rig.Widget(n)->isVisibleTo(window)) << n;
    for (const std::string& n : c.hidden) EXPECT_FALSE(rig.Widget(n)->isVisibleTo(window)) << n;
    ExpectMirrored(rig);
  }
}

TEST(QtStartUp, TheDesignsLooksReachTheWidgets) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  QPushButton* ew = rig.Widget<QPushButton>("ButtonEW");
  EXPECT_TRUE(ew->font().bold());
  EXPECT_TRUE(ew->font().italic());
  EXPECT_EQ(ew->palette().color(QPalette::ButtonText), QColor(0xFF, 0, 0));
  EXPECT_EQ(rig.Widget<QLineEdit>("EditHWKey")->palette().color(QPalette::Base),
            QColor(0xFF, 0xFF, 0));
  EXPECT_TRUE(rig.Widget<QLineEdit>("EditProcessor")->isReadOnly());
  EXPECT_EQ(rig.Widget("LabelInfo")->font().pointSize(), 15);
  EXPECT_EQ(rig.window->findChild<QLabel*>("CaptionProcessor")->text(), "Processor type:");
  // Offscreen has no X11 connection to grab a key on; the shortcut serves alone.
  EXPECT_FALSE(rig.window->HotKeyGrabbed());
  // The port list carries the numbers, and the selection is the saved port.
  QComboBox* ports = rig.Widget<QComboBox>("ComboBoxComPort");
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->itemText(0), "COM1");
  EXPECT_EQ(ports->itemData(0).toInt(), 1);
}

// Every caption of the design fits its control in the window's font.
TEST(QtStartUp, EveryCaptionFitsItsControl) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  std::vector<QWidget*> widgets;
  for (const qt::NamedControl& nc : qt::FormControls(rig.Form())) {
    widgets.push_back(rig.window->ControlWidget(nc.name));
  }
  for (QLabel* caption : rig.window->findChildren<QLabel*>(QRegularExpression("^Caption"))) {
    widgets.push_back(caption);
  }
  for (QWidget* w : widgets) {
    const QString text = ShownText(w);
    if (text.isEmpty() || qobject_cast<QLineEdit*>(w) || qobject_cast<QGroupBox*>(w)) continue;
    int room = w->width();
    if (qobject_cast<QPushButton*>(w)) room -= 6;
    if (qobject_cast<QCheckBox*>(w)) room -= 20;
    EXPECT_LE(w->fontMetrics().horizontalAdvance(text), room)
        << w->objectName().toStdString() << " \"" << text.toStdString() << "\" in "
        << w->font().family().toStdString();
    EXPECT_LE(w->fontMetrics().height(), w->height() + 2) << w->objectName().toStdString();
  }
}

TEST(QtConnection, AClickOnConnectAndATickShowTheHead) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  ASSERT_TRUE(rig.ConnectAndRead());
  EXPECT_EQ(rig.Widget<QPushButton>("ButtonConnect")->text(), "Disconnect");
  EXPECT_FALSE(rig.Widget("ComboBoxComPort")->isEnabled());
  const QString processor = rig.Widget<QLineEdit>("EditProcessor")->text();
  EXPECT_TRUE(processor.startsWith("0x")) << processor.toStdString();
  EXPECT_EQ(processor.toStdString(), rig.Form().EditProcessor.text);
  EXPECT_FALSE(rig.Widget<QLineEdit>("EditHWKey")->text().isEmpty());
  EXPECT_EQ(rig.Widget<QLabel>("LabelSetInfo")->text().toStdString(), rig.Form().LabelSetInfo.text);
  EXPECT_TRUE(rig.Widget<QLabel>("LabelInfo")->text().startsWith("Ignition connected"));
  EXPECT_EQ(rig.window->height(), rig.Form().fullHeight);
}

// Upload through the window: the file typed into EditFile, the Upload click,
// the bars while the job runs, the message at its end.
TEST(QtUpload, AClickUploadsAndTheBarsMove) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  ASSERT_TRUE(rig.ConnectAndRead());
  // Many pages, so that the job is caught between them.
  const std::string path = rig.dir.File(kFits);
  const sim::Layout layout = sim::LayoutOf(rig.unit.GetProfile());
  THexFile image(static_cast<uint32_t>(layout.imageEnd));
  for (int a = layout.imageStart; a < layout.imageStart + 64 * rig.unit.GetProfile().pageSize;
       ++a) {
    image.data[static_cast<size_t>(a)] = static_cast<uint8_t>(a * 7 + 1);
  }
  ASSERT_EQ(image.StoreHex(path), 0) << image.hexError;
  QLineEdit* file = rig.Widget<QLineEdit>("EditFile");
  file->clear();
  QTest::keyClicks(file, QString::fromStdString(path));
  EXPECT_EQ(rig.Form().firmwarePath, path);
  ASSERT_NO_FATAL_FAILURE(UploadHeld(rig));
  rig.window->Tick();
  auto* part = rig.Widget<QProgressBar>("ProgressBarPart");
  EXPECT_FALSE(part->isHidden());
  EXPECT_EQ(part->maximum(), 1000);
  EXPECT_FALSE(rig.Widget("ButtonUpload")->isEnabled());
  // Frame by frame, a tick at each, until the bar has moved.
  for (int i = 0; i < 2000 && part->value() == 0 && rig.Form().channel.jobActive.load(); ++i) {
    const long passed = rig.ports.passed.load();
    rig.ports.Step();
    ASSERT_TRUE(WaitUntil([&] {
      return rig.ports.passed.load() > passed &&
             (rig.ports.held.load() != 0 || !rig.Form().channel.jobActive.load());
    }));
    rig.window->Tick();
  }
  EXPECT_GT(part->value(), 0);
  EXPECT_LT(part->value(), 1000);
  EXPECT_FALSE(part->isHidden());
  rig.ports.Release();
  ASSERT_TRUE(Uploaded(rig));
  EXPECT_TRUE(part->isHidden());
  // Green behind the message.
  EXPECT_EQ(rig.Widget("LabelInfo")->palette().color(QPalette::Window), QColor(0, 0xFF, 0));
}

TEST(QtUpload, F11StartsAnUpload) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_NO_FATAL_FAILURE(ConnectWithFirmware(rig));
  rig.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get()));
  QTest::keyClick(rig.Widget("EditNote"), Qt::Key_F11);
  EXPECT_EQ(rig.Form().uploadState, 1);
  ASSERT_TRUE(Uploaded(rig));
}

// Connect during a running job asks in a real message box; No leaves the job
// running, and the tick does nothing while the box is open.
TEST(QtMessageBox, AQuestionIsAskedAndAnswered) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_NO_FATAL_FAILURE(ConnectWithFirmware(rig));
  ASSERT_NO_FATAL_FAILURE(UploadHeld(rig));
  int ticksWhileOpen = -1;
  BoxAnswerer answerer(QMessageBox::No);
  QTimer during;
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (!rig.Form().modalOpen || ticksWhileOpen >= 0) return;
    const int before = rig.Form().tick;
    rig.window->Tick();
    ticksWhileOpen = rig.Form().tick - before;
  });
  during.start(1);
  rig.Click("ButtonConnect");
  during.stop();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].caption, "Warning");
  EXPECT_EQ(answerer.seen[0].text, kDisconnectQuestion);
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answerer.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(ticksWhileOpen, 0);
  EXPECT_FALSE(rig.Form().modalOpen);
  EXPECT_TRUE(rig.Form().channel.WorkerRunning());
  EXPECT_TRUE(rig.Form().channel.jobActive.load());
  rig.ports.Release();
  ASSERT_TRUE(Uploaded(rig));
}

TEST(QtMessageBox, ARefusalHasTheErrorIconAndOk) {
  QtRig rig(ProfileNamed("atmega128-empty"));
  ASSERT_NO_FATAL_FAILURE(ConnectWithFirmware(rig));
  BoxAnswerer answerer(QMessageBox::Ok);
  rig.Click("ButtonUpload");
  ASSERT_TRUE(rig.TickUntil([&] { return rig.Form().uploadState == 0; }));
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "Ignition NOT Locked, programming disabled !");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.seen[0].buttons, QMessageBox::Ok);
}

// ButtonAuto and ButtonSpecial reach automatic mode and the updater creation.
TEST(QtClicks, AutoAndSpecialReachTheirHandlers) {
  QtRig rig(ProfileNamed("atmega128"));
  testing::WriteText(rig.dir.File("markers/test_pelmir.txt"), "DIAG_SWITCH\n");
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  rig.Click("ButtonAuto");
  EXPECT_EQ(rig.Form().autoMode, 1);
  EXPECT_EQ(rig.Widget<QLineEdit>("EditFile")->text().toStdString(), kAutoDetectRunning);
  rig.Click("ButtonAuto");
  EXPECT_EQ(rig.Form().autoMode, 0);

  // No firmware chosen yet: the creation is refused by its first check.
  BoxAnswerer answerer(QMessageBox::Ok);
  rig.Click("ButtonSpecial");
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].caption, "Error");
  EXPECT_TRUE(answerer.seen[0].text.startsWith("Hex name missing version mark"))
      << answerer.seen[0].text.toStdString();
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
}

// The window's place is kept in the settings file and comes back.
TEST(QtSettings, ThePositionIsSavedAndRestored) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  // The offscreen screen is narrower than the window: its left edge stays at 0.
  rig.window->move(0, 77);
  ASSERT_TRUE(rig.window->close());
  rig.window.reset();
  ASSERT_EQ(rig.Start(), std::nullopt);
  EXPECT_EQ(rig.Form().formLeft, 0);
  EXPECT_EQ(rig.Form().formTop, 77);
  EXPECT_EQ(rig.window->pos(), QPoint(0, 77));
}

// Closing during a job asks first; No keeps the window and the job, Yes
// closes it and keeps the settings.
TEST(QtClose, DuringAJobAsksFirst) {
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_NO_FATAL_FAILURE(ConnectWithFirmware(rig));
  ASSERT_NO_FATAL_FAILURE(UploadHeld(rig));
  const std::string settings = rig.dir.File("config/sparvane/Sparvane_v2.2.ini");
  {
    BoxAnswerer no(QMessageBox::No);
    EXPECT_FALSE(rig.window->close());
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].text, kDisconnectQuestion);
  }
  EXPECT_TRUE(rig.window->isVisible());
  EXPECT_TRUE(rig.Form().channel.jobActive.load());
  EXPECT_FALSE(std::filesystem::exists(settings));
  {
    BoxAnswerer yes(QMessageBox::Yes);
    EXPECT_TRUE(rig.window->close());
    EXPECT_EQ(yes.seen.size(), 1u);
  }
  EXPECT_FALSE(rig.window->isVisible());
  EXPECT_TRUE(std::filesystem::exists(settings));
  // The worker is let go; the window's end stops it.
  rig.ports.Release();
  rig.window.reset();
}

TEST(QtDialogs, FiltersReadAsQtWritesThem) {
  EXPECT_EQ(qt::QtFileFilter("Hex files (*.hex + *.mot)|*.hex;*.mot|All files (*.*)|*.*"),
            "Hex files (*.hex + *.mot) (*.hex *.mot);;All files (*.*) (*.*)");
  EXPECT_EQ(qt::QtFileFilter(""), "");
}

TEST(QtProgram, HelpAndVersionNeedNoDisplay) {
  for (const char* option : {"--help", "--version"}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.start(SPARVANE_BINARY_DIR "/sparvane", {option});
    ASSERT_TRUE(p.waitForFinished(30000)) << option;
    EXPECT_EQ(p.exitCode(), 0) << option;
    EXPECT_TRUE(p.readAllStandardOutput().contains("sparvane")) << option;
  }
}

}  // namespace
}  // namespace sparvane
