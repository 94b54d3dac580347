#pragma once
// The sign-in pane (e-mail and password) and the delegate through which it
// reports to the hub. It signs in through the SDK, keeps the accepted e-mail
// in the user defaults and the password only in the SDK's keychain, and signs
// in silently at load from those saved values. The server-environment pop-up
// lists the SDK's built-in environments only and stays hidden unless revealed.
// The pane keeps no session: a signed-in session goes to the delegate.
//
// Main thread only; the SDK's completions arrive on the main thread.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <string>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"


namespace Vantrel {

struct AppEnvironment;

// The client's API key: a build setting (VANTREL_CLIENT_API_KEY).
const char* clientAPIKey();

class LoginViewControllerDelegate {
 public:
  virtual ~LoginViewControllerDelegate() = default;
  virtual void didLoginWithSession(std::shared_ptr<Platform::VNTUserSession> session, bool bypassedUI) = 0;
  virtual void loginWithVerifier(std::shared_ptr<Platform::VNTLoginVerifier> verifier) = 0;
  virtual void currentVersionIsUnsupported() = 0;
};

// Shared by both sign-in panes: a field's error tint and the error line.
void setFieldBackground(QLineEdit* field, const QColor& color);
bool fieldIsTinted(const QLineEdit* field);
// The panes' root view (background 250, border 151) and a link-styled button.
QWidget* styledPane(const char* name);
QPushButton* linkButton(const QString& title, QWidget* parent);

class LoginViewController : public ViewController {
 public:
  explicit LoginViewController(AppEnvironment& env);
  ~LoginViewController() override;

  LoginViewControllerDelegate* delegate = nullptr;  // unretained

  // Fills the fields from the saved values and, with a password, signs in silently.
  void defaultSignIn();
  // One attempt; `bypassUI`: the silent automatic one.
  void signInBypassUI(bool bypassUI);
  void signIn() { signInBypassUI(false); }
  void forgotPassword();
  void environmentChanged() { __updateEnvironment(); }
  void toggleEnvironmentPopUp();
  // Forgets the saved password and empties its field (after a sign-out).
  void clearPassword();
  // The modifier keys held now: the pop-up shows while Ctrl, Alt and Meta are all held.
  void responderViewFlagsChanged(Qt::KeyboardModifiers modifiers);
  // A field starts editing: its error tint goes.
  void controlTextDidBeginEditing(QLineEdit* field);

  // The controls (null before the view is loaded).
  QLineEdit* emailField() const { return emailField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QPushButton* forgotPasswordButton() const { return forgotPasswordButton_; }
  QPushButton* signInButton() const { return signInButton_; }
  QComboBox* environmentButton() const { return environmentButton_; }
  QLabel* errorLabel() const { return errorLabel_; }
  bool inFlight() const { return inFlight_; }

 protected:
  QWidget* loadView() override;

 private:
  void __showErrorMessage(const std::string& message);
  void __updateEnvironment();
  void __enableControls(bool enabled);

  AppEnvironment& env_;
  QPointer<QLineEdit> emailField_;
  QPointer<QLineEdit> passwordField_;
  QPointer<QPushButton> forgotPasswordButton_;
  QPointer<QPushButton> signInButton_;
  QPointer<QComboBox> environmentButton_;
  QPointer<QLabel> errorLabel_;
  bool inFlight_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
