/*
 * Builds the two kinds of card on the purchases page and works out the renewal line that one of
 * them shows. Both loadView methods lay out a row of the same size, put the shared card in first
 * and add labels and a button over it. A purchase row then fills its labels from the license and
 * its subscription, comparing dates with the time passed to the constructor. The alert row instead
 * picks its colours, images and wording from its type. Clicks in both end in openURLChecked, and
 * only when a workspace and a manage address are present.
 */
#include "app/views/PurchaseViewController.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>

#include "app/Images.h"
#include "app/Localized.h"
#include "app/URLGate.h"
#include "app/VNTLabel.h"
#include "app/views/InstallerViewController.h"

namespace Vantrel {
namespace {

inline constexpr QColor kPurchaseRowGrey(233, 233, 233);
inline constexpr QColor kPurchaseBorderGrey(206, 206, 206);
inline constexpr QColor kPurchaseTextGrey(120, 120, 120);
inline constexpr QColor kSystemRed(255, 59, 48);
inline constexpr int kPurchaseRowWidth = kMarketplaceRowWidth;
// Right edge shared by the texts and buttons of both rows; widths below are this edge minus the
// item's left position.
inline constexpr int kPurchaseRight = kPurchaseRowWidth - 16;
inline constexpr int kRowHeight = 111;

// The long date style of the current locale (month name, day, year).
std::string longDate(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // The day is taken in the computer's local time zone, so one instant near midnight can show as
  // different dates on two machines.
  const QDate date = QDateTime::fromSecsSinceEpoch(secs).date();
  return QLocale().toString(date, QStringLiteral("MMMM d, yyyy")).toStdString();
}

// Card rows and the warning share the card look: grey row, grey frame, inner card.
VNTView* card(VNTView* row, VNTView** inner) {
  // The frame is a slightly larger view behind the inner one: the border is 111 - 8 = 103 high and
  // the inner view 101, which leaves one pixel of grey on each side. Both let mouse events through
  // to the row. The views belong to their Qt parents, so callers delete nothing.
  auto* border = new VNTView(row);
  border->setGeometry(6, 4, kPurchaseRowWidth - 12, kRowHeight - 8);
  border->setBackgroundColor(kPurchaseBorderGrey);
  border->setAttribute(Qt::WA_TransparentForMouseEvents);
  *inner = new VNTView(border);
  (*inner)->setGeometry(1, 1, border->width() - 2, border->height() - 2);
  (*inner)->setAttribute(Qt::WA_TransparentForMouseEvents);
  return border;
}

}  // namespace

// The order of the tests decides the text. A contract violation wins over every date and is the
// only red result; a missing or unreadable end date gives an empty text. An end before now reads
// as expired whether or not the subscription was to renew, while an end equal to now still gets a
// date.
RenewalText renewalText(const Platform::MKTSubscription& s, std::chrono::system_clock::time_point now) {
  if (s.inViolationOfContract) return {localized("Contract Violation").toStdString(), true};
  const auto end = s.currentPeriodEndsAt ? Platform::dateWithISO8601String(*s.currentPeriodEndsAt) : std::nullopt;
  if (!end) return {};
  if (*end < now) return {localized("EXPIRED").toStdString(), false};
  // Present but false: the subscription renews.
  if (s.cancelAtEndOfPeriod.value_or(false)) return {localized("Expires: ").toStdString() + longDate(*end), false};
  return {localized("Renews: ").toStdString() + longDate(*end), false};
}

// The time is fixed here, not read at load, so a row whose view loads later still judges expiry by
// the moment it was given.
PurchaseViewController::PurchaseViewController(Platform::MKTLicense license, MarketplaceServices services,
                                               std::chrono::system_clock::time_point now)
    : license_(std::move(license)), services_(std::move(services)), now_(now) {}

PurchaseViewController::~PurchaseViewController() = default;

QWidget* PurchaseViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("PurchaseViewController");
  view->setFixedSize(kPurchaseRowWidth, kRowHeight);
  view->setBackgroundColor(kPurchaseRowGrey);
  VNTView* inner = nullptr;
  // The card goes in before the labels and the button because Qt stacks later siblings on top;
  // added afterwards it would cover them.
  card(view, &inner);
  inner->setBackgroundColor(Qt::white);
  productImageView_ = new QLabel(view);
  productImageView_->setGeometry(18, 24, 60, 60);
  productImageView_->setScaledContents(true);
  productImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  productNameField_ = vnt_rowLabel(view, 13, QColor(60, 60, 60), true);
  productNameField_->setGeometry(90, 24, kPurchaseRight - 90, 18);
  productNameField_->setText("-");
  manufacturerField_ = vnt_rowLabel(view, 11, kPurchaseTextGrey);
  manufacturerField_->setGeometry(90, 44, kPurchaseRight - 90, 14);
  renewsAtField_ = vnt_rowLabel(view, 11, kPurchaseTextGrey);
  // Ends short of the manage button: 90 + (right - 180) is right - 90, six pixels before the
  // button's left edge at right - 84.
  renewsAtField_->setGeometry(90, 62, kPurchaseRight - 84 - 96, 14);
  // Must be read before __updateFields, which may turn the label red; the normal colour could not
  // be recovered from the label after that.
  normalColor_ = renewsAtField_->palette().color(QPalette::WindowText);
  redColor_ = kSystemRed;
  manageButton_ = new VNTButton(view);
  manageButton_->setGeometry(kPurchaseRight - 84, 70, 84, 20);
  const QPixmap over = vnt_imageNamed("marketplace_manage_mouseover");
  manageButton_->setDefaultImage(vnt_imageNamed("marketplace_manage_inactive"));
  manageButton_->setMouseOverImage(over);
  manageButton_->setClickedImage(over);
  manageButton_->action = [this](VNTButton&) { manage(); };
  manageButton_->setFocusPolicy(Qt::TabFocus);  // it hides when the mouse leaves: see the installer rows
  manageButton_->hide();
  __updateFields();
  view->trackMouseWithOwner(this);
  return view;
}

// Needs the labels to exist already. Absent values leave the label as it was built, so a product
// without a name keeps its dash and one without a vendor shows an empty line.
void PurchaseViewController::__updateFields() {
  const auto& p = license_.product;
  if (p.name) productNameField_->setText(QString::fromStdString(*p.name));
  if (p.vendor) manufacturerField_->setText(QString::fromStdString(p.vendor->name));
  if (p.imageUrl && services_.sdk) {
    // The tile now, the picture when it has been decoded off this thread (the row may be gone by then).
    auto show = [label = productImageView_](const QImage& image) {
      // The label is held by a QPointer, which turns null when the row's view is destroyed, so a
      // late picture is dropped. A null image leaves the present picture in place.
      if (label && !image.isNull()) label->setPixmap(QPixmap::fromImage(image));
    };
    show(services_.sdk->imageWithVantrelURL(*p.imageUrl, show));
  }
  // A license without a subscription gets the default result: empty text in the normal colour.
  const RenewalText r = license_.subscription ? renewalText(*license_.subscription, now_) : RenewalText{};
  vnt_setLabelInk(renewsAtField_, r.red ? redColor_ : normalColor_);
  renewsAtField_->setText(QString::fromStdString(r.text));
}

QColor PurchaseViewController::renewsAtColor() { return renewsAtField()->palette().color(QPalette::WindowText); }

// Reads the license at the moment of the click, not at load, and does nothing when the
// subscription, its address or the workspace is absent.
void PurchaseViewController::manage() {
  const auto& s = license_.subscription;
  if (s && s->manageUrl && services_.workspace) openURLChecked(*services_.workspace, *s->manageUrl);
}

void PurchaseViewController::mouseEntered(QWidget&) { manageButton()->show(); }
void PurchaseViewController::mouseExited(QWidget&) { manageButton()->hide(); }

// The type is used when the view loads, so setType has to come before that to affect the look; the
// address is read at each click.
PurchaseAlertViewController::PurchaseAlertViewController(int64_t type, std::string manageUrl, MarketplaceServices services)
    : type_(type), manageUrl_(std::move(manageUrl)), services_(std::move(services)) {}

QWidget* PurchaseAlertViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("PurchaseAlertViewController");
  view->setFixedSize(kPurchaseRowWidth, kRowHeight);
  view->setBackgroundColor(kPurchaseRowGrey);
  VNTView* inner = nullptr;
  card(view, &inner);
  backgroundView_ = inner;
  const bool expired = type_ == kPurchaseAlertCardExpired;
  inner->setBackgroundColor(expired ? QColor(249, 109, 109) : QColor(255, 206, 0));
  warningImageName_ = expired ? "marketplace_cc_expired" : "marketplace_cc_about_to_expire";
  warningImage_ = new QLabel(view);
  warningImage_->setGeometry(22, 32, 44, 44);
  warningImage_->setScaledContents(true);
  warningImage_->setPixmap(vnt_imageNamed(warningImageName_));
  alertText_ = vnt_rowLabel(view, 13, expired ? QColor(Qt::white) : QColor(70, 60, 20), true);
  alertText_->setGeometry(80, 24, kPurchaseRight - 80, 36);
  alertText_->setWordWrap(true);
  alertText_->setText(localized(expired ? "Your credit card has expired." : "Your credit card is about to expire."));
  alertButton_ = new VNTButton(view);
  alertButton_->setGeometry(kPurchaseRight - 84, 70, 84, 20);
  const QPixmap over = vnt_imageNamed(expired ? "marketplace_button_cc_expired_active" : "marketplace_button_cc_warning_active");
  alertButton_->setDefaultImage(
      vnt_imageNamed(expired ? "marketplace_button_cc_expired_inactive" : "marketplace_button_cc_warning_inactive"));
  alertButton_->setMouseOverImage(over);
  alertButton_->setClickedImage(over);
  // This button stays visible, unlike the manage button of a purchase row, so the alert needs no
  // mouse tracking.
  alertButton_->action = [this](VNTButton&) { onAlertButton(); };
  return view;
}

void PurchaseAlertViewController::onAlertButton() {
  if (!manageUrl_.empty() && services_.workspace) openURLChecked(*services_.workspace, manageUrl_);
}

}  // namespace Vantrel
