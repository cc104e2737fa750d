#include "window/qt/port_bus.h"

#include <QDBusConnection>

namespace sparvane::qt {

PortBus::PortBus(std::function<void(int, int)> received, QDBusConnection bus)
    : received_(std::move(received)), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // Any sender and any path: the interface and the signal name the message.
  connected_ = bus_.connect(QString(), QString(), kInterface, kSignal, "ii", this,
                            SLOT(OnNotify(QDBusMessage)));
}

void PortBus::Notify(int port, int code) {
  if (!connected_) return;
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kSignal);
  signal << port << code;
  bus_.send(signal);
}

void PortBus::OnNotify(const QDBusMessage& message) {
  // The bus hands our own signals back to us; they are for the others.
  if (message.service() == bus_.baseService()) return;
  const QList<QVariant> args = message.arguments();
  if (args.size() != 2) return;
  received_(args[0].toInt(), args[1].toInt());
}

}  // namespace sparvane::qt
