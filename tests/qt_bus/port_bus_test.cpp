// The port message on a session bus of the test's own (the test command runs
// it under dbus-run-session): another program on the bus hears the window ask
// for its port and give it back, and its calibration message reaches the window.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QPushButton>

#include "qt/qt_rig.h"

namespace sparvane {
namespace {

using testing::ProfileNamed;
using testing::QtRig;

constexpr int kFreeRequest = 0x7FFFFFA2;
constexpr int kFreed = 0x7FFFFFA4;
constexpr int kCalibration = 0x7FFFFFB0;

TEST(QtPortBus, TheWindowAndAnotherProgramHearEachOther) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  QtRig rig(ProfileNamed("atmega128"));
  ASSERT_EQ(rig.Start(), std::nullopt);
  rig.Tick();
  ASSERT_TRUE(rig.window->Bus().Connected());

  std::vector<std::pair<int, int>> heard;
  qt::PortBus other([&](int port, int code) { heard.emplace_back(port, code); },
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, "other"));
  ASSERT_TRUE(other.Connected());

  // The port is held: the window asks the other program for it, then opens it.
  rig.ports.failOpens = 1;
  rig.Click("ButtonConnect");
  ASSERT_TRUE(rig.Form().channel.WorkerRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 10000));
  EXPECT_EQ(heard[0], std::make_pair(1, kFreeRequest));

  // Disconnected: the port is free again.
  rig.Click("ButtonConnect");
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 2; }, 10000));
  EXPECT_EQ(heard[1], std::make_pair(1, kFreed));

  // The other program's calibration connects the window, which keeps the value.
  other.Notify(99, kCalibration);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Form().pendingCalibration == 99; }, 10000));
  EXPECT_TRUE(rig.Form().channel.WorkerRunning());
  EXPECT_EQ(rig.Widget<QPushButton>("ButtonConnect")->text(), "Disconnect");
  EXPECT_EQ(heard.size(), 2u) << "the window does not answer its own messages";
  QDBusConnection::disconnectFromBus("other");
}

}  // namespace
}  // namespace sparvane
