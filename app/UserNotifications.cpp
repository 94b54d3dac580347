/*
 * Turns a title and a text into a notification and hands it to the notification centre. The public
 * overloads check the user's switch, build the object with __notificationWithTitle(), add any user
 * info and pass it to schedule(). User info must be complete before schedule(), because the log
 * entry is read from it. lastDelivery_ carries the spacing from one notification to the next.
 */
#include "app/UserNotifications.h"

#include <algorithm>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

std::shared_ptr<Platform::UserNotification> UserNotifications::__notificationWithTitle(
    const std::string& title, const std::string& text, const std::optional<std::string>& actionButtonTitle) {
  const Platform::TimePoint now = clock_.now();
  // Takes the next free slot: three requests at second 100 get 100, 106 and 112, and a later one
  // at 120 gets 120 with no delay. If the clock steps back, the spaced date wins, so delivery
  // dates keep ascending.
  const Platform::TimePoint delivery = lastDelivery_ ? std::max(now, *lastDelivery_ + kNotificationSpacing) : now;
  lastDelivery_ = delivery;
  auto n = std::make_shared<Platform::UserNotification>();
  n->title = title;
  n->informativeText = text;
  n->deliveryDate = delivery;
  if (actionButtonTitle) {
    n->hasActionButton = true;
    n->actionButtonTitle = *actionButtonTitle;
    n->showsButtons = true;
  }
  return n;
}

NotificationPtr UserNotifications::schedule(std::shared_ptr<Platform::UserNotification> n) {
  auto type = n->userInfo.find(VNTUserNotificationTypeKey);
  auto object = n->userInfo.find(VNTUserNotificationObjectIdentifierKey);
  const char* objectText = object == n->userInfo.end() ? "(none)" : object->second.c_str();
  if (type != n->userInfo.end()) {
    Platform::VNTLogFormat(Platform::VNTLogLevelInfo, "SDKClient", "User Notification: type %s, object %s",
                           type->second.c_str(), objectText);
  } else {
    // Not the title: some untyped titles name a workspace the user typed.
    Platform::VNTLogFormat(Platform::VNTLogLevelInfo, "SDKClient", "User Notification: untyped, object %s",
                           objectText);
  }
  // The centre is given the same object that the caller receives, but the caller can only read it.
  center_.scheduleNotification(n);
  return n;
}

NotificationPtr UserNotifications::vnt_scheduledNotificationWithTitle(const std::string& title,
                                                                      const std::string& text) {
  // Tested before building, so a suppressed notification uses up no delivery slot. A setting that
  // was never stored reads as off.
  if (!defaults_.boolForKey(VNTUserDefaultsKeyShowNotifications)) return nullptr;
  return schedule(__notificationWithTitle(title, text, std::nullopt));
}

NotificationPtr UserNotifications::vnt_scheduledNotificationWithTitle(const std::string& title, const std::string& text,
                                                                      const std::optional<std::string>& objectId,
                                                                      const std::string& type) {
  return vnt_scheduledNotificationWithTitle(title, text, std::nullopt, objectId, std::nullopt, type);
}

NotificationPtr UserNotifications::vnt_scheduledNotificationWithTitle(
    const std::string& title, const std::string& text, const std::optional<std::string>& actionButtonTitle,
    const std::optional<std::string>& objectId, const std::optional<std::string>& filePath, const std::string& type) {
  if (!defaults_.boolForKey(VNTUserDefaultsKeyShowNotifications)) return nullptr;
  auto n = __notificationWithTitle(title, text, actionButtonTitle);
  n->userInfo[VNTUserNotificationTypeKey] = type;
  if (filePath) n->userInfo[VNTUserNotificationFilePathKey] = *filePath;
  // Without an identifier the key stays absent, and schedule() logs "(none)".
  if (objectId) n->userInfo[VNTUserNotificationObjectIdentifierKey] = *objectId;
  return schedule(std::move(n));
}

}  // namespace Vantrel
