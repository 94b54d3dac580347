#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QStringList>
#include <QVariantMap>

#include "platform/notify/linux/FreedesktopNotificationCenter.h"
#include "platform/notify/linux/StatusItemNotificationCenter.h"

namespace Vantrel::Platform {
namespace {

inline constexpr const char* kService = "org.freedesktop.Notifications";
inline constexpr const char* kPath = "/org/freedesktop/Notifications";
inline constexpr int kExpireDefault = -1;

class FreedesktopNotificationCenter : public UserNotificationCenter {
 public:
  explicit FreedesktopNotificationCenter(std::shared_ptr<Scheduler> scheduler)
      : scheduler_(std::move(scheduler)) {}

  void scheduleNotification(std::shared_ptr<const UserNotification> n) override {
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(n->deliveryDate - scheduler_->now());
    scheduler_->scheduleTimer(std::max(delay, std::chrono::milliseconds(0)), false, [n] { show(*n); });
  }
  void setDelegate(UserNotificationCenterDelegate* d) override { delegate_ = d; }
  UserNotificationCenterDelegate* delegate() const override { return delegate_; }
  void setStatusItem(StatusItem*) override {}  // the service shows them

 private:
  static void show(const UserNotification& n) {
    QDBusInterface iface(kService, kPath, kService, QDBusConnection::sessionBus());
    QStringList actions;
    if (n.hasActionButton) actions << "default" << QString::fromStdString(n.actionButtonTitle);
    iface.call(QDBus::NoBlock, "Notify", QString("Vantrel"), 0u, QString(), QString::fromStdString(n.title),
               QString::fromStdString(n.informativeText), actions, QVariantMap(), kExpireDefault);
  }
  std::shared_ptr<Scheduler> scheduler_;
  UserNotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace

std::unique_ptr<UserNotificationCenter> makeDefaultUserNotificationCenter(
    std::shared_ptr<Scheduler> scheduler, std::function<void(const std::string&)> log) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService)) {
    return std::make_unique<FreedesktopNotificationCenter>(std::move(scheduler));
  }
  return std::make_unique<StatusItemNotificationCenter>(std::move(scheduler), std::move(log));
}

}  // namespace Vantrel::Platform
