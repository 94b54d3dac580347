/*
 * Builds the licence window of an update on demand and turns its two buttons into modal responses.
 * The first call to window() creates the widgets, wires the clicks and fills in the text; later
 * calls return the same window. A click runs onAgree() or onDisagree(), which stops the modal
 * session with the matching code.
 */
#include "app/UpdateEULAController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/AppEnvironment.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {

UpdateEULAController::UpdateEULAController(AppEnvironment& env, std::string eula) : env_(env), eula_(std::move(eula)) {}

const std::shared_ptr<Platform::ModalWindow>& UpdateEULAController::window() {
  if (window_) return window_;
  window_ = env_.makeModalWindow();
  auto* content = new QWidget;
  content->setObjectName("updateEULA");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 20, 20, 16);
  auto* title = new QLabel("License Agreement", content);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSize(13);
  title->setFont(bold);
  textView_ = new QPlainTextEdit(content);
  textView_->setObjectName("textView");
  textView_->setReadOnly(true);
  textView_->setFixedSize(480, 300);
  disagreeButton_ = new QPushButton("Disagree", content);
  disagreeButton_->setObjectName("disagreeButton");
  // In a dialog, an auto-default button takes over the Return key when it gains focus; this is off
  // so that Agree stays the default.
  disagreeButton_->setAutoDefault(false);
  agreeButton_ = new QPushButton("Agree", content);
  agreeButton_->setObjectName("agreeButton");
  agreeButton_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(disagreeButton_);
  buttons->addWidget(agreeButton_);
  layout->addWidget(title);
  layout->addWidget(textView_);
  layout->addLayout(buttons);
  QObject::connect(agreeButton_, &QPushButton::clicked, content, [this] { onAgree(); });
  QObject::connect(disagreeButton_, &QPushButton::clicked, content, [this] { onDisagree(); });
  window_->setTitle("License Agreement");
  window_->setCloseResponse(Platform::kModalResponseContinue);
  window_->setContentView(content);
  // Has to follow the widget creation above, because it writes through textView_, which is null
  // until then.
  windowDidLoad();
  return window_;
}

// Set as plain text, so any markup in the agreement shows as literal characters.
void UpdateEULAController::windowDidLoad() { textView_->setPlainText(QString::fromStdString(eula_)); }

void UpdateEULAController::onAgree() {
  if (window_) window_->stopModalWithCode(kUpdateResponsePositive);
}

void UpdateEULAController::onDisagree() {
  if (window_) window_->stopModalWithCode(kUpdateResponseNegative);
}

}  // namespace Vantrel
