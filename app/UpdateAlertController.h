#pragma once
// The software-update alert: the application's icon, a title, a description,
// the release notes and two buttons (install, and remind-me-later or log-out).
// The notes are HTML from the server: they are shown in a text browser that
// loads no resource and follows no link; a clicked link goes only to the
// application's URL gate. The window runs as a modal session (see
// AppDelegate's update steps): "install" stops it with
// kUpdateResponsePositive, the other button with kUpdateResponseNegative.
//
// Main thread only.
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <string>

#include "platform/ui/ModalWindow.h"
#include "platform/ui/TextBrowser.h"

namespace Vantrel {

struct AppEnvironment;

// Modal responses of the update windows.
inline constexpr int kUpdateResponsePositive = 0;  // install, agree
inline constexpr int kUpdateResponseNegative = 1;  // remind me later or log out, disagree

class UpdateAlertController {
 public:
  UpdateAlertController(AppEnvironment& env, std::string titleText, std::string descriptionText,
                        std::string okButtonText, std::string cancelButtonText, std::string releaseNotesHTML);
  UpdateAlertController(const UpdateAlertController&) = delete;
  UpdateAlertController& operator=(const UpdateAlertController&) = delete;

  // The window, loaded on first use.
  const std::shared_ptr<Platform::ModalWindow>& window();

  void installUpdate();
  void remindMeLater();
  // A link clicked in the release notes: opened by the URL gate, never in the view.
  void releaseNotesLinkClicked(const std::string& url);

  const std::string& titleText() const { return titleText_; }
  const std::string& descriptionText() const { return descriptionText_; }
  const std::string& okButtonText() const { return okButtonText_; }
  const std::string& cancelButtonText() const { return cancelButtonText_; }
  const std::string& releaseNotesHTML() const { return releaseNotesHTML_; }

  // The window's parts (null before it is loaded).
  QLabel* appIcon() const { return appIcon_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* descriptionLabel() const { return descriptionLabel_; }
  Platform::SafeTextBrowser* releaseNotesView() const { return releaseNotesView_; }
  QPushButton* installButton() const { return installButton_; }
  QPushButton* remindButton() const { return remindButton_; }

 private:
  void windowDidLoad();

  AppEnvironment& env_;
  const std::string titleText_, descriptionText_, okButtonText_, cancelButtonText_, releaseNotesHTML_;
  std::shared_ptr<Platform::ModalWindow> window_;
  QPointer<QLabel> appIcon_, titleLabel_, descriptionLabel_;
  QPointer<Platform::SafeTextBrowser> releaseNotesView_;
  QPointer<QPushButton> installButton_, remindButton_;
};

}  // namespace Vantrel
