/*
 * Shows one advertisement as a large picture button with a small cancel button over its corner,
 * and turns clicks into delegate calls and log events. setAd builds the view if needed and closes
 * the card when there is no picture to show.
 */
#include "app/views/AdViewController.h"

#include "app/Images.h"
#include "app/VNTLogEvent.h"
#include "app/VNTView.h"

namespace Vantrel {
namespace {

inline constexpr QColor kCardGrey(233, 233, 233);
inline constexpr int kMargin = 10;
inline constexpr int kCancelSize = 20;

}  // namespace

AdViewController::~AdViewController() { delegate = nullptr; }

QWidget* AdViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("Advertisement");
  view->setBackgroundColor(kCardGrey);
  view->setMinimumSize(360, 436);
  adImageButton_ = new VNTButton(view);
  adImageButton_->setGeometry(kMargin, kMargin, 360 - 2 * kMargin, 436 - 2 * kMargin);
  adImageButton_->setCursor(Qt::PointingHandCursor);
  adImageButton_->action = [this](VNTButton&) { adImageClick(); };
  cancelButton_ = new VNTButton(view);
  // Lies 6 inside the picture button's top right corner: x is 360 - 10 - 20 - 6 = 324, y is 16.
  cancelButton_->setGeometry(360 - kMargin - kCancelSize - 6, kMargin + 6, kCancelSize, kCancelSize);
  cancelButton_->setDefaultImage(vnt_imageNamed("ad_cancel_inactive"));
  cancelButton_->setMouseOverImage(vnt_imageNamed("ad_cancel_mouseover"));
  cancelButton_->action = [this](VNTButton&) { cancelButtonClick(); };
  cancelButton_->raise();
  return view;
}

void AdViewController::setAd(std::optional<Platform::MKTAd> a) {
  ad = std::move(a);
  VNTButton* button = adImageButton();
  QPixmap picture;
  if (ad && !ad->image.isNull()) {
    // Scaled into the button, its proportions kept.
    const qreal dpr = button->devicePixelRatioF();
    // Scaled in device pixels to stay sharp: at a ratio of 2 the 340 by 416 button asks for up to
    // 680 by 832, and the ratio set next brings it back to the button's size.
    picture = QPixmap::fromImage(ad->image.scaled(button->size() * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture.setDevicePixelRatio(dpr);
  }
  button->setDefaultImage(picture);
  if (picture.isNull()) _dismiss();
}

void AdViewController::adImageClick() {
  if (!ad) return;
  const Platform::MKTAd shown = *ad;  // the delegate may replace it
  if (delegate) delegate->adWasClicked(shown);
  // Tested again because the first call may have ended the delegate.
  if (delegate) delegate->adWasConsumed(shown);
  if (sdk_) VNTLogEvent::logAdEvent(*sdk_, "Clicked");
}

void AdViewController::cancelButtonClick() {
  // Copied before closing, since adDidClose may lead to another advertisement being set.
  const std::optional<Platform::MKTAd> shown = ad;
  _dismiss();
  if (delegate) delegate->adWasConsumed(shown);
  if (sdk_) VNTLogEvent::logAdEvent(*sdk_, "Canceled");
}

void AdViewController::_dismiss() {
  if (delegate) delegate->adDidClose();
}

}  // namespace Vantrel
