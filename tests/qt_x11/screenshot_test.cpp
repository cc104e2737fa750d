// The window on an X server (the test command starts Xvfb): the real program
// draws its window into a PNG that has the window's size and is not blank, and
// the window holds F11 for the whole screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "qt/qt_rig.h"

namespace {

TEST(QtX11, TheWindowIsDrawn) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("SPARVANE_MARKER_DIR", dir.filePath("markers"));
  QProcess p;
  p.setProcessEnvironment(env);
  const QString png = dir.filePath("window.png");
  p.start(SPARVANE_BINARY_DIR "/sparvane", {"--screenshot", png});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 862);
  EXPECT_EQ(image.height(), 121);
  // Text and frames in several shades, not one flat colour.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 10);
}

TEST(QtX11, F11IsGrabbedForTheWholeScreen) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  sparvane::testing::QtRig rig(sparvane::testing::ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  EXPECT_TRUE(rig.window->HotKeyGrabbed());
}

}  // namespace
