/*
 * Shows a software update prompt with release notes and turns the user's choice into a modal
 * response code. The window is built on the first call of window() and reused afterwards;
 * windowDidLoad then fills in the button texts and the notes. The buttons only end the modal
 * session with a code, so whoever runs the window acts on the answer. Links in the notes go
 * through the checked URL opener.
 */
#include "app/UpdateAlertController.h"

#include <QFont>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "app/AppEnvironment.h"
#include "app/Images.h"
#include "app/URLGate.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {
namespace {

inline constexpr int kIconSide = 64;
inline constexpr int kNotesWidth = 440;
inline constexpr int kNotesHeight = 220;

}  // namespace

// The texts are only stored here. They are read once, when window() builds the widgets.
UpdateAlertController::UpdateAlertController(AppEnvironment& env, std::string titleText, std::string descriptionText,
                                             std::string okButtonText, std::string cancelButtonText,
                                             std::string releaseNotesHTML)
    : env_(env),
      titleText_(std::move(titleText)),
      descriptionText_(std::move(descriptionText)),
      okButtonText_(std::move(okButtonText)),
      cancelButtonText_(std::move(cancelButtonText)),
      releaseNotesHTML_(std::move(releaseNotesHTML)) {}

const std::shared_ptr<Platform::ModalWindow>& UpdateAlertController::window() {
  // Later calls return the same window, with its contents as first built.
  if (window_) return window_;
  window_ = env_.makeModalWindow();
  auto* content = new QWidget;
  content->setObjectName("updateAlert");
  auto* columns = new QHBoxLayout(content);
  columns->setContentsMargins(20, 20, 20, 16);
  columns->setSpacing(16);
  appIcon_ = new QLabel(content);
  appIcon_->setObjectName("appIcon");
  appIcon_->setFixedSize(kIconSide, kIconSide);
  appIcon_->setPixmap(vnt_imageNamed("appIcon"));
  auto* iconColumn = new QVBoxLayout;
  iconColumn->addWidget(appIcon_);
  // The stretch below the icon keeps it at the top while the text column beside it grows.
  iconColumn->addStretch(1);
  columns->addLayout(iconColumn);
  auto* body = new QVBoxLayout;
  body->setSpacing(8);
  titleLabel_ = new QLabel(QString::fromStdString(titleText_), content);
  titleLabel_->setObjectName("titleLabel");
  // By default a QLabel guesses whether its text is rich text. Plain text shows any markup in the
  // title literally, and the description is treated the same way.
  titleLabel_->setTextFormat(Qt::PlainText);
  titleLabel_->setWordWrap(true);
  QFont bold = titleLabel_->font();
  bold.setBold(true);
  bold.setPointSize(13);
  titleLabel_->setFont(bold);
  descriptionLabel_ = new QLabel(QString::fromStdString(descriptionText_), content);
  descriptionLabel_->setObjectName("descriptionLabel");
  descriptionLabel_->setTextFormat(Qt::PlainText);
  descriptionLabel_->setWordWrap(true);
  auto* notesTitle = new QLabel("Release Notes:", content);
  QFont small = notesTitle->font();
  small.setBold(true);
  notesTitle->setFont(small);
  releaseNotesView_ = new Platform::SafeTextBrowser(content);
  releaseNotesView_->setObjectName("releaseNotesView");
  releaseNotesView_->setFixedSize(kNotesWidth, kNotesHeight);
  remindButton_ = new QPushButton(content);
  remindButton_->setObjectName("remindButton");
  // An auto-default button in a dialog becomes the default one when it gets the focus. Turning
  // this off keeps the Return key from answering "remind me" in that way.
  remindButton_->setAutoDefault(false);
  installButton_ = new QPushButton(content);
  installButton_->setObjectName("installButton");
  installButton_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(remindButton_);
  buttons->addWidget(installButton_);
  body->addWidget(titleLabel_);
  body->addWidget(descriptionLabel_);
  body->addSpacing(4);
  body->addWidget(notesTitle);
  body->addWidget(releaseNotesView_);
  body->addLayout(buttons);
  columns->addLayout(body, 1);
  // With content as the context object, both connections end when content is destroyed. The
  // lambdas use this, so the controller must live as long as the buttons can be clicked.
  QObject::connect(installButton_, &QPushButton::clicked, content, [this] { installUpdate(); });
  QObject::connect(remindButton_, &QPushButton::clicked, content, [this] { remindMeLater(); });
  window_->setTitle("Software Update");
  // The user answers with one of the buttons; closing the window is no answer.
  window_->setCloseResponse(Platform::kModalResponseContinue);
  window_->setContentView(content);
  // Comes after all widgets are created, because windowDidLoad uses the buttons and the notes view
  // without null checks.
  windowDidLoad();
  return window_;
}

void UpdateAlertController::windowDidLoad() {
  remindButton_->setText(QString::fromStdString(cancelButtonText_));
  installButton_->setText(QString::fromStdString(okButtonText_));
  // Links are heard only once the notes are in: loading them opens nothing.
  releaseNotesView_->linkClicked = nullptr;
  // The notes go in through the browser's entry for untrusted HTML, as they are text passed in
  // from outside this class.
  releaseNotesView_->setUntrustedHtml(QString::fromStdString(releaseNotesHTML_));
  releaseNotesView_->linkClicked = [this](const std::string& url) { releaseNotesLinkClicked(url); };
}

// Ends the modal session with the positive code and installs nothing itself. Before window() has
// been called there is no session to end, so the call does nothing.
void UpdateAlertController::installUpdate() {
  if (window_) window_->stopModalWithCode(kUpdateResponsePositive);
}

// The counterpart of installUpdate, with the negative code. Closing the window gives neither of
// the two codes, so the caller can tell all three outcomes apart.
void UpdateAlertController::remindMeLater() {
  if (window_) window_->stopModalWithCode(kUpdateResponseNegative);
}

// Only http and https links with a host get through; a "mailto:" link in the notes is refused. The
// result is dropped, so a refusal or failure shows up only in the log and the alert stays open.
void UpdateAlertController::releaseNotesLinkClicked(const std::string& url) { openURLChecked(*env_.workspace, url); }

}  // namespace Vantrel
