/*
 * Colours list rows and builds the header and spacer rows that separate them. A header's type has
 * to be set before its view loads, because loadView creates the label and the button and then
 * fills both from the type once. Clicks go from the button's action to buttonClicked and on to the
 * delegate.
 */
#include "app/RowViewController.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "app/Images.h"

namespace Vantrel {
namespace {

inline constexpr QColor kDarkRow(233, 233, 233);
inline constexpr QColor kLightRow(250, 250, 250);
inline constexpr QColor kHeaderText(151, 151, 151);

// Returns the English text that also serves as the translation key. An unlisted type, such as the
// initial 0, gives null, which __setLabelText turns into an empty label.
const char* dividerText(uint64_t type) {
  switch (type) {
    case ListDividerTypeToday: return "TODAY";
    case ListDividerTypeYesterday: return "YESTERDAY";
    case ListDividerTypeThisWeek: return "THIS WEEK";
    case ListDividerTypeLastWeek: return "LAST WEEK";
    case ListDividerTypeEarlier: return "EARLIER";
    case ListDividerTypeNew: return "NEW";
    case ListDividerTypeUpdates: return "UPDATES";
    case ListDividerTypeInstalled: return "INSTALLED";
    case ListDividerTypeNotInstalled: return "NOT INSTALLED";
    default: return nullptr;
  }
}

}  // namespace

void RowViewController::setDarkBackground(bool dark) {
  darkBackground_ = dark;
  // The flag is kept even when rowView() is null, which happens when the view is not a VNTView.
  if (VNTView* v = rowView()) v->setBackgroundColor(dark ? kDarkRow : kLightRow);
}

ListDividerViewController::~ListDividerViewController() { delegate = nullptr; }

QWidget* ListDividerViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("ListDividerViewController");
  view->setFixedHeight(kListDividerRowHeight);
  view->setBackgroundColor(kDarkRow);
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(12, 0, 10, 0);
  label_ = new QLabel(view);
  QFont font(QStringLiteral("Muli"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setBold(true);
  label_->setFont(font);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, kHeaderText);
  label_->setPalette(pal);
  label_->setForegroundRole(QPalette::WindowText);  // not the text colour of a table it sits in
  button_ = new VNTButton(view);
  button_->setFixedSize(84, 20);
  button_->action = [this](VNTButton& sender) { buttonClicked(sender); };
  // The stretch of 1 gives the label all spare width, so the button stays at the right edge even
  // beside a short or empty text.
  layout->addWidget(label_, 1);
  layout->addWidget(button_);
  // Both helpers use label_ and button_ without a null check, so they must run after the two are
  // created.
  __setLabelText();
  __updateButton();
  return view;
}

void ListDividerViewController::__setLabelText() {
  const char* text = dividerText(type_);
  label_->setText(text ? QCoreApplication::translate("Localizable", text) : QString());
}

void ListDividerViewController::__updateButton() {
  // The word chosen here becomes part of the image names: type 6 gives "install" and so
  // "marketplace_install_all_inactive". Other types than 6 and 7 leave the button hidden.
  const char* kind = type_ == ListDividerTypeNew ? "install" : type_ == ListDividerTypeUpdates ? "update" : nullptr;
  if (!kind) {
    button_->hide();
    return;
  }
  const QPixmap hover = vnt_imageNamed(QString("marketplace_%1_all_mouseover").arg(kind));
  button_->setDefaultImage(vnt_imageNamed(QString("marketplace_%1_all_inactive").arg(kind)));
  button_->setMouseOverImage(hover);
  button_->setClickedImage(hover);
  button_->show();
}

void ListDividerViewController::buttonClicked(VNTButton& sender) {
  if (delegate) delegate->listDividerViewControllerHadButtonClick(*this, sender);
}

QWidget* ListSeparatorViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("ListSeparatorViewController");
  view->setFixedHeight(kListSeparatorRowHeight);
  view->setBackgroundColor(kDarkRow);
  return view;
}

}  // namespace Vantrel
