#pragma once
// The centre used where the desktop has no notification service: each
// notification is shown, at its delivery date, as the status item's own
// message (a tray icon's balloon). Where the item cannot show messages but
// is a window on a screen (no tray), it is shown instead in a small notice
// window beside the item's window, on top of other windows, never taking the
// focus or blocking anything; a newer notice replaces it and it closes by
// itself after kNoticeShownFor. A click on either reaches the delegate as a
// click on the notification and closes the notice. With no item on a screen
// nothing is shown. Either way one line goes to `log`. Nothing is kept after
// it is shown but the notice on screen.
//
// Main thread only; a QApplication exists while notices can be shown.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/notify/UserNotificationCenter.h"

class QWidget;

namespace Vantrel::Platform {

// How long a notice window stays when nobody clicks it (a tray balloon's time).
inline constexpr std::chrono::seconds kNoticeShownFor{10};
// The notice window's object name, and its labels'.
inline constexpr const char* kNoticeWindowName = "notificationNotice";
inline constexpr const char* kNoticeTitleName = "noticeTitle";
inline constexpr const char* kNoticeTextName = "noticeText";

class StatusItemNotificationCenter : public UserNotificationCenter {
 public:
  using LogSink = std::function<void(const std::string& line)>;
  StatusItemNotificationCenter(std::shared_ptr<Scheduler> scheduler, LogSink log);
  ~StatusItemNotificationCenter() override;

  void scheduleNotification(std::shared_ptr<const UserNotification> n) override;
  void setDelegate(UserNotificationCenterDelegate* d) override;
  UserNotificationCenterDelegate* delegate() const override;
  void setStatusItem(StatusItem* item) override;

  // The notice window on screen, or null.
  QWidget* noticeWindow() const;

 private:
  struct State;
  static void show(const std::shared_ptr<State>& state, const std::shared_ptr<const UserNotification>& n);
  static void showNotice(const std::shared_ptr<State>& state, const UserNotification& n,
                         std::function<void()> clicked);

  std::shared_ptr<Scheduler> scheduler_;
  // Shared with pending timers, which hold it weakly: a timer firing after
  // the centre went does nothing.
  std::shared_ptr<State> state_;
};

}  // namespace Vantrel::Platform
