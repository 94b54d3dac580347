#pragma once
// The licence agreement of a software update: its text (plain, as given) and
// the buttons to agree or disagree, run as a modal session that "Agree" stops
// with kUpdateResponsePositive and "Disagree" with kUpdateResponseNegative.
//
// Main thread only.
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <string>

#include "app/UpdateAlertController.h"

namespace Vantrel {

class UpdateEULAController {
 public:
  UpdateEULAController(AppEnvironment& env, std::string eula);
  UpdateEULAController(const UpdateEULAController&) = delete;
  UpdateEULAController& operator=(const UpdateEULAController&) = delete;

  // The window, loaded on first use.
  const std::shared_ptr<Platform::ModalWindow>& window();

  void onAgree();
  void onDisagree();

  const std::string& eula() const { return eula_; }
  QPlainTextEdit* textView() const { return textView_; }
  QPushButton* agreeButton() const { return agreeButton_; }
  QPushButton* disagreeButton() const { return disagreeButton_; }

 private:
  void windowDidLoad();

  AppEnvironment& env_;
  const std::string eula_;
  std::shared_ptr<Platform::ModalWindow> window_;
  QPointer<QPlainTextEdit> textView_;
  QPointer<QPushButton> agreeButton_, disagreeButton_;
};

}  // namespace Vantrel
