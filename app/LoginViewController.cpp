/*
 * Builds the e-mail and password form, runs one sign-in at a time through the SDK, and turns the
 * result into saved credentials, a delegate call or an error line. Typed and silent attempts both
 * go through signInBypassUI, whose flag decides whether problems are shown. Loading the view
 * queues defaultSignIn, which fills the form and starts the silent attempt if a password is known.
 * inFlight_ blocks a second attempt until the completion has run, and delayed callbacks hold a
 * weak pointer to alive_, so they do nothing once the pane is gone.
 */
#include "app/LoginViewController.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppEnvironment.h"
#include "app/AppFlavor.h"
#include "app/URLGate.h"
#include "app/VNTView.h"

#ifndef VANTREL_CLIENT_API_KEY
#define VANTREL_CLIENT_API_KEY "vantrel-menu-bar-apps"
#endif

namespace Vantrel {
namespace {

inline constexpr const char* kLoginCategory = "Login";
// An error with this code reveals the password-reset link.
inline constexpr int kForgotPasswordErrorCode = 2;
const QColor kLoginBackground(250, 250, 250);
const QColor kLinkColour(88, 88, 91);

// Reports modifier-key changes of the pane's root view.
class FlagsFilter : public QObject {
 public:
  explicit FlagsFilter(LoginViewController& pane, QObject* parent) : QObject(parent), pane_(pane) {}
  // Returning false lets the key event go on to its normal handling; the filter only watches. Key
  // presses that a focused child ignores also pass here on their way up to the root.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      pane_.responderViewFlagsChanged(static_cast<QKeyEvent*>(event)->modifiers());
    }
    return false;
  }

 private:
  LoginViewController& pane_;
};

// A missing map and a missing key both give an empty string, which defaultSignIn treats as "not
// set".
std::string get(const std::optional<std::map<std::string, std::string>>& d, const char* key) {
  if (!d) return {};
  auto it = d->find(key);
  return it == d->end() ? std::string() : it->second;
}

}  // namespace

const char* clientAPIKey() { return VANTREL_CLIENT_API_KEY; }

// White stands for "no tint": it removes the style sheet, so the field returns to its normal look
// instead of being painted white. The tint is also kept as a property, so fieldIsTinted needs no
// colour comparison. The field ends up editable whatever it was before.
void setFieldBackground(QLineEdit* field, const QColor& color) {
  if (!field) return;
  const bool white = color == QColor(Qt::white);
  field->setProperty("vntTinted", !white);
  field->setStyleSheet(white ? QString() : QString("background-color: %1;").arg(color.name()));
  // Not editable and editable again: the field redraws.
  field->setReadOnly(true);
  field->setReadOnly(false);
}

bool fieldIsTinted(const QLineEdit* field) { return field && field->property("vntTinted").toBool(); }

// The "#name" selector limits the border to the root; a bare border rule would also reach the
// child widgets. The root has no parent, so the caller must place or delete it.
QWidget* styledPane(const char* name) {
  auto* root = new VNTView;
  root->setObjectName(name);
  root->setBackgroundColor(kLoginBackground);
  root->setStyleSheet("#" + QString(name) + " { border: 1px solid rgb(151,151,151); }");
  return root;
}

QPushButton* linkButton(const QString& title, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFlat(true);
  // QColor::name() gives the hex form the style sheet needs: (88, 88, 91) becomes #58585b.
  b->setStyleSheet(QString("color: %1; text-decoration: underline;").arg(kLinkColour.name()));
  return b;
}

LoginViewController::LoginViewController(AppEnvironment& env) : env_(env) {}

LoginViewController::~LoginViewController() {
  *alive_ = false;
  delegate = nullptr;
}

// Widgets are children of the root and are held through QPointer, so the accessors return null
// again if the root is deleted. The root is also the context of the connections, which therefore
// end with it.
QWidget* LoginViewController::loadView() {
  QWidget* root = styledPane("login");
  root->installEventFilter(new FlagsFilter(*this, root));
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(40, 40, 40, 40);
  auto* title = new QLabel("Sign in to Vantrel", root);
  QFont f = title->font();
  f.setPointSize(15);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  emailField_ = new QLineEdit(root);
  emailField_->setObjectName("emailField");
  emailField_->setPlaceholderText("Email");
  passwordField_ = new QLineEdit(root);
  passwordField_->setObjectName("passwordField");
  passwordField_->setPlaceholderText("Password");
  passwordField_->setEchoMode(QLineEdit::Password);
  signInButton_ = new QPushButton("Sign In", root);
  signInButton_->setObjectName("signInButton");
  signInButton_->setDefault(true);
  forgotPasswordButton_ = linkButton("Forgot password?", root);
  forgotPasswordButton_->setObjectName("forgotPasswordButton");
  forgotPasswordButton_->hide();
  environmentButton_ = new QComboBox(root);
  environmentButton_->setObjectName("environmentButton");
  // The domain name is both the visible text and the key by which defaultSignIn and
  // __updateEnvironment identify an environment.
  for (const auto& e : env_.sdk->environments()) environmentButton_->addItem(QString::fromStdString(e.domainName));
  environmentButton_->hide();
  errorLabel_ = new QLabel(root);
  errorLabel_->setObjectName("errorLabel");
  errorLabel_->setTextFormat(Qt::PlainText);  // the server's words: never markup
  errorLabel_->setStyleSheet(QString("color: %1;").arg(AppFlavor::errorColor().name()));
  errorLabel_->setAlignment(Qt::AlignCenter);
  errorLabel_->hide();
  layout->addStretch(1);
  layout->addWidget(title);
  layout->addSpacing(16);
  layout->addWidget(emailField_);
  layout->addWidget(passwordField_);
  layout->addWidget(errorLabel_);
  layout->addWidget(signInButton_);
  layout->addWidget(forgotPasswordButton_);
  layout->addWidget(environmentButton_);
  layout->addStretch(2);

  QObject::connect(signInButton_, &QPushButton::clicked, root, [this] { signIn(); });
  // Return in the password field starts the same attempt as the button; inFlight_ absorbs a double
  // trigger.
  QObject::connect(passwordField_, &QLineEdit::returnPressed, root, [this] { signIn(); });
  QObject::connect(forgotPasswordButton_, &QPushButton::clicked, root, [this] { forgotPassword(); });
  // activated fires on a user's choice but not on setCurrentIndex, so restoring the saved
  // environment does not write it back to the settings.
  QObject::connect(environmentButton_, QOverload<int>::of(&QComboBox::activated), root,
                   [this](int) { environmentChanged(); });
  for (QLineEdit* field : {emailField_.data(), passwordField_.data()}) {
    // textEdited ignores setText, so filling the fields from saved values does not count as
    // editing.
    QObject::connect(field, &QLineEdit::textEdited, root, [this, field] { controlTextDidBeginEditing(field); });
  }
  // The view is returned before the silent attempt, whose completion comes later.
  env_.scheduler->post([this, alive = std::weak_ptr<bool>(alive_)] {
    // The queued call can run after the pane has been destroyed; the lock then fails and the pane
    // is not touched.
    if (alive.lock()) defaultSignIn();
  });
  return root;
}

void LoginViewController::defaultSignIn() {
  if (!emailField_) return;
  const auto fixed = AppFlavor::loginDefaults();
  std::string environment, email, password;
  // Flavour defaults replace the saved values as a set. If they hold an e-mail but no password,
  // the e-mail is filled in, the keychain is not consulted and no attempt starts.
  if (fixed) {
    environment = get(fixed, "environment");
    email = get(fixed, "email");
    password = get(fixed, "password");
  } else {
    environment = env_.defaults->persistentDomainString(kEnvironmentDefaultsKey).value_or("");
    email = env_.defaults->stringForKey(kEmailDefaultsKey).value_or("");
    password = env_.sdk->loadPassword().value_or("");
  }
  if (!environment.empty()) {
    // The environment is chosen before the sign-in below, because signInBypassUI reads it from the
    // pop-up. findText gives -1 for a name no longer listed, and the current choice then stays.
    const int index = environmentButton_->findText(QString::fromStdString(environment));
    if (index >= 0) environmentButton_->setCurrentIndex(index);
  }
  if (!email.empty()) emailField_->setText(QString::fromStdString(email));
  if (!password.empty()) {
    passwordField_->setText(QString::fromStdString(password));
    // With a password but no e-mail, this returns at the empty e-mail check without showing
    // anything.
    signInBypassUI(true);
  }
  // Programmatic fills are not the user's edits to undo.
  emailField_->setModified(false);
  passwordField_->setModified(false);
}

void LoginViewController::signInBypassUI(bool bypassUI) {
  // Does nothing before the view exists or while an earlier attempt is waiting for its completion.
  if (!emailField_ || inFlight_) return;
  const std::string email = emailField_->text().trimmed().toStdString();
  const std::string password = passwordField_->text().toStdString();
  errorLabel_->hide();
  if (email.empty()) {
    if (!bypassUI) {
      setFieldBackground(emailField_, AppFlavor::errorColor());
      __showErrorMessage("Enter your email.");
    }
    return;
  }
  if (password.empty()) {
    if (!bypassUI) {
      setFieldBackground(passwordField_, AppFlavor::errorColor());
      __showErrorMessage("Enter your password.");
    }
    return;
  }
  __enableControls(false);
  // Set before the SDK call, because the completion clears it; set afterwards, it could stay true
  // and block later attempts.
  inFlight_ = true;
  // The SDK gets the chosen environment before the request is made.
  if (environmentButton_) __updateEnvironment();
  std::weak_ptr<bool> alive = alive_;
  env_.sdk->createUserSessionWithLoginCredentials(
      email, password, clientAPIKey(), AppFlavor::supportsMarketplace(),
      [this, alive, email, password, bypassUI](std::shared_ptr<Platform::VNTUserSession> session,
                                               std::shared_ptr<Platform::VNTLoginVerifier> verifier,
                                               std::optional<Platform::VNTError> error) {
        if (!alive.lock()) return;
        // The pane is made ready again before the delegate is called, so the delegate can start
        // another attempt or change the fields.
        inFlight_ = false;
        __enableControls(true);
        if (!error) {
          // The e-mail in the 0600 settings file, the password only in the keychain.
          env_.defaults->setString(kEmailDefaultsKey, email);
          forgotPasswordButton_->hide();
          // A keychain failure is logged and does not undo the sign-in; the password just has to
          // be typed again next time.
          if (!env_.sdk->savePassword(password)) {
            Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kLoginCategory,
                                   "The password could not be saved in the keychain");
          }
          // A verifier means that a second step is still due, so no session is reported. A silent
          // attempt drops it, which keeps a verification screen from appearing unasked; signing in
          // by hand brings it up.
          if (verifier) {
            if (!bypassUI && delegate) delegate->loginWithVerifier(std::move(verifier));
          } else if (delegate) {
            delegate->didLoginWithSession(std::move(session), bypassUI);
          }
          return;
        }
        // Silent failures end here, leaving the filled form for the user to retry.
        if (bypassUI || error->localizedDescription.empty()) return;
        if (error->code == kForgotPasswordErrorCode) {
          // The link stays visible through later failures until a sign-in succeeds.
          forgotPasswordButton_->show();
        } else if (error->domain == Platform::VNTWebErrorDomain &&
                   error->code == Platform::kVNTWebErrorClientVersionUnsupported) {
          if (delegate) delegate->currentVersionIsUnsupported();
        }
        __showErrorMessage(error->localizedDescription);
      });
}

void LoginViewController::forgotPassword() { openURLChecked(*env_.workspace, env_.sdk->resetPasswordURL()); }

void LoginViewController::toggleEnvironmentPopUp() {
  // isHidden reflects the pop-up's own setting even while the pane is off screen. isVisible would
  // be false there, and the toggle could then never hide it.
  if (environmentButton_) environmentButton_->setVisible(environmentButton_->isHidden());
}

void LoginViewController::clearPassword() {
  // Done before the view check, so the saved password is forgotten even if the pane was never
  // loaded. The saved e-mail is kept.
  env_.sdk->deletePassword();
  if (!passwordField_) return;
  passwordField_->clear();
  passwordField_->setModified(false);
}

void LoginViewController::responderViewFlagsChanged(Qt::KeyboardModifiers modifiers) {
  if (!environmentButton_) return;
  const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  // Extra modifiers are masked out: Ctrl+Alt+Meta+Shift shows the pop-up, Ctrl+Alt hides it. A key
  // event without the full chord also hides a pop-up revealed by toggleEnvironmentPopUp.
  environmentButton_->setVisible((modifiers & chord) == chord);
}

void LoginViewController::controlTextDidBeginEditing(QLineEdit* field) {
  if (fieldIsTinted(field)) setFieldBackground(field, Qt::white);
}

void LoginViewController::__showErrorMessage(const std::string& message) {
  errorLabel_->setText(QString::fromStdString(message));
  errorLabel_->show();
}

// Only names of the SDK's built-in list reach the SDK and the settings.
void LoginViewController::__updateEnvironment() {
  const std::string name = environmentButton_->currentText().toStdString();
  if (name.empty()) return;
  // A name the SDK refuses is not saved, so the stored environment is one it accepted.
  if (!env_.sdk->setEnvironmentWithDomainName(name)) return;
  env_.defaults->setPersistentDomainString(kEnvironmentDefaultsKey, name);
}

// Covers just the inputs of an attempt. They must be enabled again in the completion on success
// and failure alike, or the form would stay locked.
void LoginViewController::__enableControls(bool enabled) {
  signInButton_->setEnabled(enabled);
  emailField_->setEnabled(enabled);
  passwordField_->setEnabled(enabled);
}

}  // namespace Vantrel
