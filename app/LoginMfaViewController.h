#pragma once
// The verification-code pane that follows a sign-in the platform wants a
// second factor for, and the delegate through which it reports to the hub. It
// holds the SDK's verifier from the first step until a code is accepted or the
// user cancels; a wrong code keeps it.
//
// Main thread only; the SDK's completions arrive on the main thread.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <string>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"


namespace Vantrel {

class LoginMfaViewController;

class LoginMfaViewControllerDelegate {
 public:
  virtual ~LoginMfaViewControllerDelegate() = default;
  virtual void didLoginWithSession(std::shared_ptr<Platform::VNTUserSession> session) = 0;
  virtual void cancelMfa(LoginMfaViewController& controller) = 0;
};

class LoginMfaViewController : public ViewController {
 public:
  LoginMfaViewController() = default;
  ~LoginMfaViewController() override;

  LoginMfaViewControllerDelegate* delegate = nullptr;  // unretained
  void setLoginVerifier(std::shared_ptr<Platform::VNTLoginVerifier> verifier) { loginVerifier_ = std::move(verifier); }
  const std::shared_ptr<Platform::VNTLoginVerifier>& loginVerifier() const { return loginVerifier_; }

  void signIn();
  void cancel();
  void controlTextDidBeginEditing(QLineEdit* field);

  QLineEdit* mfaCodeField() const { return mfaCodeField_; }
  QPushButton* signInButton() const { return signInButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QLabel* errorLabel() const { return errorLabel_; }

 protected:
  QWidget* loadView() override;

 private:
  void __showErrorMessage(const std::string& message);
  void __enableControls(bool enabled);

  std::shared_ptr<Platform::VNTLoginVerifier> loginVerifier_;
  QPointer<QLineEdit> mfaCodeField_;
  QPointer<QPushButton> signInButton_;
  QPointer<QPushButton> cancelButton_;
  QPointer<QLabel> errorLabel_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
