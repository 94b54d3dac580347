#pragma once
// Every user notification of the application: built with a type and an object
// identifier (and for finished downloads a file path) in its user info, spaced
// at least 6 s apart by delivery date, and scheduled in the notification
// centre, unless the user switched notifications off. Only the type and object
// identifier are logged (an untyped notification as "untyped"): titles and
// texts can hold e-mail addresses, workspace names and other users' comments.
//
// Main thread only; the spacing is this object's state.
#include <memory>
#include <optional>
#include <string>

#include "app/UserDefaults.h"
#include "platform/notify/UserNotificationCenter.h"

namespace Vantrel {

inline constexpr const char* VNTUserNotificationTypeKey = "VNTUserNotificationTypeKey";
inline constexpr const char* VNTUserNotificationObjectIdentifierKey = "VNTUserNotificationObjectIdentifierKey";
inline constexpr const char* VNTUserNotificationFilePathKey = "VNTUserNotificationFilePathKey";

inline constexpr const char* VNTUserNotificationTypeTransferFailed = "VNTUserNotificationTypeTransferFailed";
inline constexpr const char* VNTUserNotificationTypePasswordChanged = "VNTUserNotificationTypePasswordChanged";
inline constexpr const char* VNTUserNotificationTypeDownloadCompleted = "VNTUserNotificationTypeDownloadCompleted";
inline constexpr const char* VNTUserNotificationTypeUpdateAvailable = "VNTUserNotificationTypeUpdateAvailable";
inline constexpr const char* VNTUserNotificationTypeErrorLoggingOut = "VNTUserNotificationTypeErrorLoggingOut";
inline constexpr const char* VNTUserNotificationTypeNewPublication = "VNTUserNotificationTypeNewPublication";
inline constexpr const char* VNTUserNotificationTypeCCExpired = "VNTUserNotificationTypeCCExpired";
inline constexpr const char* VNTUserNotificationTypeCCAboutToExpire = "VNTUserNotificationTypeCCAboutToExpire";

inline constexpr std::chrono::seconds kNotificationSpacing{6};

using NotificationPtr = std::shared_ptr<const Platform::UserNotification>;

class UserNotifications {
 public:
  UserNotifications(const UserDefaults& defaults, Platform::UserNotificationCenter& center,
                    const Platform::Scheduler& clock)
      : defaults_(defaults), center_(center), clock_(clock) {}

  // Each returns the scheduled notification, or null when notifications are off.
  NotificationPtr vnt_scheduledNotificationWithTitle(const std::string& title, const std::string& text);
  NotificationPtr vnt_scheduledNotificationWithTitle(const std::string& title, const std::string& text,
                                                     const std::optional<std::string>& objectId,
                                                     const std::string& type);
  NotificationPtr vnt_scheduledNotificationWithTitle(const std::string& title, const std::string& text,
                                                     const std::optional<std::string>& actionButtonTitle,
                                                     const std::optional<std::string>& objectId,
                                                     const std::optional<std::string>& filePath,
                                                     const std::string& type);

 private:
  std::shared_ptr<Platform::UserNotification> __notificationWithTitle(
      const std::string& title, const std::string& text, const std::optional<std::string>& actionButtonTitle);
  NotificationPtr schedule(std::shared_ptr<Platform::UserNotification> n);

  const UserDefaults& defaults_;
  Platform::UserNotificationCenter& center_;
  const Platform::Scheduler& clock_;
  std::optional<Platform::TimePoint> lastDelivery_;
};

}  // namespace Vantrel
