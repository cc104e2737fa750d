// The port message between cooperating applications on the session bus: the
// signal org.sparvane.Port.Notify(port, code). Without a session bus nothing is
// sent and nothing arrives, and the window works on.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <functional>

namespace sparvane::qt {

class PortBus : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kInterface = "org.sparvane.Port";
  static constexpr const char* kPath = "/org/sparvane/Port";
  static constexpr const char* kSignal = "Notify";

  // received(port, code) for every Notify that another program sends.
  explicit PortBus(std::function<void(int, int)> received,
                   QDBusConnection bus = QDBusConnection::sessionBus());

  bool Connected() const { return connected_; }
  void Notify(int port, int code);

 private slots:
  void OnNotify(const QDBusMessage& message);

 private:
  std::function<void(int, int)> received_;
  QDBusConnection bus_;
  bool connected_ = false;
};

}  // namespace sparvane::qt
