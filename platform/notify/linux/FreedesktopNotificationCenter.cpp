#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <vector>

#include "platform/notify/linux/FreedesktopNotificationCenter.h"
#include "platform/notify/linux/NotificationSignals.h"
#include "platform/notify/linux/StatusItemNotificationCenter.h"

namespace Vantrel::Platform {
namespace {

inline constexpr const char* kService = "org.freedesktop.Notifications";
inline constexpr const char* kPath = "/org/freedesktop/Notifications";
inline constexpr int kExpireDefault = -1;

// Each notice offers the service two actions: "default", which the service
// invokes for a click on the notice itself, and "button" for its action
// button, so the delegate can tell the two apart. The service's id of each
// shown notice is kept until the service says it closed.
class FreedesktopNotificationCenter : public UserNotificationCenter {
 public:
  explicit FreedesktopNotificationCenter(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {
    signals_.actionInvoked = [this](uint id, const QString& key) { actionInvoked(id, key); };
    signals_.closed = [this](uint id) { shown_.erase(id); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kService, "ActionInvoked", &signals_, SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kService, "NotificationClosed", &signals_, SLOT(onNotificationClosed(uint, uint)));
    // Whether the service reads markup in bodies decides how they are sent:
    // notices due before it answers wait for the answer (an error counts as
    // markup read, the safe side).
    QDBusPendingCall call =
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(call, &signals_);
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &signals_, [this, alive](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QStringList> reply = *w;
      if (alive.expired()) return;
      bodyMarkup_ = reply.isError() || reply.value().contains("body-markup");
      capabilitiesKnown_ = true;
      std::vector<std::shared_ptr<const UserNotification>> due;
      due.swap(waiting_);
      for (const auto& n : due) show(n);
    });
  }
  ~FreedesktopNotificationCenter() override {
    *alive_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(kService, kPath, kService, "ActionInvoked", &signals_, SLOT(onActionInvoked(uint, QString)));
    bus.disconnect(kService, kPath, kService, "NotificationClosed", &signals_,
                   SLOT(onNotificationClosed(uint, uint)));
  }

  void scheduleNotification(std::shared_ptr<const UserNotification> n) override {
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(n->deliveryDate - scheduler_->now());
    std::weak_ptr<bool> alive = alive_;
    scheduler_->scheduleTimer(std::max(delay, std::chrono::milliseconds(0)), false, [this, alive, n] {
      if (!alive.expired()) show(n);
    });
  }
  void setDelegate(UserNotificationCenterDelegate* d) override { delegate_ = d; }
  UserNotificationCenterDelegate* delegate() const override { return delegate_; }
  void setStatusItem(StatusItem*) override {}  // the service shows them

 private:
  void show(const std::shared_ptr<const UserNotification>& n) {
    if (!capabilitiesKnown_) {
      waiting_.push_back(n);
      return;
    }
    QStringList actions{kBodyAction, QString()};
    if (n->hasActionButton) actions << kButtonAction << QString::fromStdString(n->actionButtonTitle);
    // A plain message: an interface object would first ask the service to describe itself, and wait for it.
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
    notify << QString("Vantrel") << 0u << QString() << QString::fromStdString(n->title)
           << body(n->informativeText) << actions << QVariantMap() << kExpireDefault;
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(notify);
    auto* watcher = new QDBusPendingCallWatcher(call, &signals_);
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &signals_, [this, alive, n](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<uint> reply = *w;
      if (alive.expired() || reply.isError()) return;
      shown_[reply.value()] = n;
    });
  }

  // Bodies carry names from outside (products, files, errors): a service that
  // reads markup would draw their tags and follow their links itself.
  QString body(const std::string& text) const {
    const QString plain = QString::fromStdString(text);
    return bodyMarkup_ ? plain.toHtmlEscaped() : plain;
  }

  void actionInvoked(uint id, const QString& key) {
    auto it = shown_.find(id);
    if (it == shown_.end() || !delegate_) return;  // another program's notice, or one we no longer know
    const std::shared_ptr<const UserNotification> n = it->second;
    if (key == kBodyAction)
      delegate_->didActivateNotification(*n, false);
    else if (key == kButtonAction)
      delegate_->didActivateNotification(*n, true);
  }

  static constexpr const char* kBodyAction = "default";
  static constexpr const char* kButtonAction = "button";
  std::shared_ptr<Scheduler> scheduler_;
  UserNotificationCenterDelegate* delegate_ = nullptr;
  NotificationSignals signals_;
  std::map<uint, std::shared_ptr<const UserNotification>> shown_;
  bool bodyMarkup_ = true;
  bool capabilitiesKnown_ = false;
  std::vector<std::shared_ptr<const UserNotification>> waiting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<UserNotificationCenter> makeDefaultUserNotificationCenter(
    std::shared_ptr<Scheduler> scheduler, std::function<void(const std::string&)> log) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // A service the bus starts on demand counts as there: the tray's message
  // would start it too, and hand it the body unescaped.
  QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
  if (names && (names->isServiceRegistered(kService) ||
                names->activatableServiceNames().value().contains(QString::fromLatin1(kService)))) {
    return std::make_unique<FreedesktopNotificationCenter>(std::move(scheduler));
  }
  return std::make_unique<StatusItemNotificationCenter>(std::move(scheduler), std::move(log));
}

}  // namespace Vantrel::Platform
