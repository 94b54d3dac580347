/*
 * Builds the widgets of an alert and hands them to a ModalWindow. A click on either button becomes
 * a stopModalWithCode() call, so the answer reaches the caller through the window's session and
 * not from here.
 */
#include "platform/ui/Alert.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace Vantrel::Platform {

void vnt_setAlertContent(ModalWindow& window, const AlertTexts& texts) {
  auto* content = new QWidget;
  content->setObjectName("alert");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(10);
  auto* message = new QLabel(QString::fromStdString(texts.messageText), content);
  message->setObjectName("alertMessage");
  // QLabel guesses the format by default; a message holding something like <b> must show as typed.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  auto* informative = new QLabel(QString::fromStdString(texts.informativeText), content);
  informative->setObjectName("alertInformative");
  informative->setTextFormat(Qt::PlainText);
  informative->setWordWrap(true);
  informative->setMinimumWidth(300);
  auto* buttons = new QHBoxLayout;
  // The stretch takes the spare width and pushes both buttons to the right.
  buttons->addStretch(1);
  auto* alternate = new QPushButton(QString::fromStdString(texts.alternateButton), content);
  alternate->setObjectName("alertAlternateButton");
  alternate->setAutoDefault(false);
  auto* byDefault = new QPushButton(QString::fromStdString(texts.defaultButton), content);
  byDefault->setObjectName("alertDefaultButton");
  // The Return key handling in QtModalWindow looks for this flag.
  byDefault->setDefault(true);
  buttons->addWidget(alternate);
  buttons->addWidget(byDefault);
  layout->addWidget(message);
  layout->addWidget(informative);
  layout->addLayout(buttons);
  // With content as context, the connection ends when the content is deleted; the window is
  // captured by reference and must outlive it.
  QObject::connect(byDefault, &QPushButton::clicked, content, [&window] { window.stopModalWithCode(kAlertDefaultReturn); });
  QObject::connect(alternate, &QPushButton::clicked, content,
                   [&window] { window.stopModalWithCode(kAlertAlternateReturn); });
  window.setTitle(QString::fromStdString(texts.messageText));
  // Dismissing the window without a button counts as the default answer.
  window.setCloseResponse(kAlertDefaultReturn);
  // Passed on without a parent: from here the window owns the content and deletes it.
  window.setContentView(content);
}

}  // namespace Vantrel::Platform
