#pragma once
// The receiving end of the notification service's two signals: D-Bus signals
// reach only slots, so this small object (run through moc) forwards them to
// plain callbacks. Main thread only.
#include <QObject>
#include <QString>

#include <functional>

namespace Vantrel::Platform {

class NotificationSignals : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  std::function<void(uint id, const QString& actionKey)> actionInvoked;
  std::function<void(uint id)> closed;

 public Q_SLOTS:
  void onActionInvoked(uint id, const QString& actionKey) {
    if (actionInvoked) actionInvoked(id, actionKey);
  }
  void onNotificationClosed(uint id, uint /*reason*/) {
    if (closed) closed(id);
  }
};

}  // namespace Vantrel::Platform
