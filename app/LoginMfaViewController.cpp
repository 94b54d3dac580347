/*
 * Builds the code-entry pane and runs one verification at a time through the verifier it has been
 * given. signIn() locks the controls and sends the code; the completion either shows the error and
 * keeps the verifier, or drops it and hands the session to the delegate. cancel() drops the
 * verifier as well, so a new one must be set before signIn() does anything again.
 */
#include "app/LoginMfaViewController.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppFlavor.h"
#include "app/LoginViewController.h"

namespace Vantrel {
namespace {

// Each time the pane shows, the code field takes the keyboard focus: the code
// is typed as soon as it is asked for, with no click first.
class FocusOnShow : public QObject {
 public:
  FocusOnShow(QLineEdit* field, QObject* parent) : QObject(parent), field_(field) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && field_) field_->setFocus(Qt::OtherFocusReason);
    // Lets the show event go on to the pane.
    return false;
  }

 private:
  // Guarded because the field and this filter are separate children of the pane, and the field may
  // be deleted first.
  QPointer<QLineEdit> field_;
};

}  // namespace

// The completion in signIn() holds a weak pointer to alive_, which expires with this object, so an
// answer that comes later returns without touching a member.
LoginMfaViewController::~LoginMfaViewController() {
  *alive_ = false;
  loginVerifier_ = nullptr;
  delegate = nullptr;
}

QWidget* LoginMfaViewController::loadView() {
  QWidget* root = styledPane("loginMfa");
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(40, 40, 40, 40);
  auto* title = new QLabel("Enter your verification code", root);
  QFont f = title->font();
  f.setPointSize(15);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  mfaCodeField_ = new QLineEdit(root);
  mfaCodeField_->setObjectName("mfaCodeField");
  mfaCodeField_->setPlaceholderText("Verification code");
  signInButton_ = new QPushButton("Sign In", root);
  signInButton_->setObjectName("signInButton");
  signInButton_->setDefault(true);
  cancelButton_ = linkButton("Cancel", root);
  cancelButton_->setObjectName("cancelButton");
  errorLabel_ = new QLabel(root);
  errorLabel_->setObjectName("errorLabel");
  errorLabel_->setTextFormat(Qt::PlainText);  // the server's words: never markup
  errorLabel_->setStyleSheet(QString("color: %1;").arg(AppFlavor::errorColor().name()));
  errorLabel_->setAlignment(Qt::AlignCenter);
  layout->addStretch(1);
  layout->addWidget(title);
  layout->addSpacing(16);
  layout->addWidget(mfaCodeField_);
  layout->addWidget(errorLabel_);
  layout->addWidget(signInButton_);
  layout->addWidget(cancelButton_);
  layout->addStretch(2);
  root->installEventFilter(new FocusOnShow(mfaCodeField_, root));
  QObject::connect(signInButton_, &QPushButton::clicked, root, [this] { signIn(); });
  QObject::connect(mfaCodeField_, &QLineEdit::returnPressed, root, [this] { signIn(); });
  QObject::connect(cancelButton_, &QPushButton::clicked, root, [this] { cancel(); });
  // textEdited reports the user's typing, not the clear() calls in signIn() and cancel().
  QObject::connect(mfaCodeField_, &QLineEdit::textEdited, root, [this] { controlTextDidBeginEditing(mfaCodeField_); });
  return root;
}

void LoginMfaViewController::signIn() {
  // A disabled button means a check is under way, so a second request is ignored, as is one
  // without a view or a verifier.
  if (!mfaCodeField_ || !loginVerifier_ || !signInButton_->isEnabled()) return;
  const std::string code = mfaCodeField_->text().toStdString();
  __enableControls(false);
  __showErrorMessage("");
  std::weak_ptr<bool> alive = alive_;
  loginVerifier_->verifyLoginWithCode(
      code, AppFlavor::supportsMarketplace(),
      [this, alive](std::shared_ptr<Platform::VNTUserSession> session, std::optional<Platform::VNTError> error) {
        if (!alive.lock()) return;
        if (error && !error->localizedDescription.empty()) {
          __showErrorMessage(error->localizedDescription);  // the verifier stays for another code
        } else {
          __showErrorMessage("");
          loginVerifier_ = nullptr;
          mfaCodeField_->clear();
          if (delegate) delegate->didLoginWithSession(std::move(session));
        }
        __enableControls(true);
      });
}

void LoginMfaViewController::cancel() {
  if (mfaCodeField_) mfaCodeField_->clear();
  loginVerifier_ = nullptr;
  if (delegate) delegate->cancelMfa(*this);
  // Makes the button count as not hovered, so it is not drawn that way if the pane is hidden under
  // the pointer and shown again later.
  if (cancelButton_) cancelButton_->setAttribute(Qt::WA_UnderMouse, false);
  __showErrorMessage("");
}

void LoginMfaViewController::controlTextDidBeginEditing(QLineEdit* field) {
  if (fieldIsTinted(field)) setFieldBackground(field, Qt::white);
}

void LoginMfaViewController::__showErrorMessage(const std::string& message) {
  // The text is read as UTF-8; an empty message clears the label.
  if (errorLabel_) errorLabel_->setText(QString::fromStdString(message));
}

void LoginMfaViewController::__enableControls(bool enabled) {
  // loadView() creates the three controls together under one root, so testing one covers them.
  if (!signInButton_) return;
  signInButton_->setEnabled(enabled);
  mfaCodeField_->setEnabled(enabled);
  cancelButton_->setEnabled(enabled);
  cancelButton_->setHidden(!enabled);
}

}  // namespace Vantrel
