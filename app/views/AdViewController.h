#pragma once
// The advertisement card and the delegate interface through which it reports
// to the hub: the advertisement's picture as one large button and a cancel
// button. An advertisement without a picture is not shown: the card closes at
// once and reports nothing else. Main thread only; the delegate is unretained.
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class AdViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~AdViewControllerDelegate() = default;
  virtual void adWasClicked(const Platform::MKTAd& ad) = 0;
  virtual void adWasConsumed(const std::optional<Platform::MKTAd>& ad) = 0;
  virtual void adDidClose() = 0;
};

class AdViewController : public ViewController {
 public:
  ~AdViewController() override;
  void setSDK(std::shared_ptr<Platform::VantrelSDK> sdk) { sdk_ = std::move(sdk); }
  Unretained<AdViewControllerDelegate> delegate;

  // Keeps the advertisement and shows its picture; without one the card closes.
  void setAd(std::optional<Platform::MKTAd> a);
  // The card holds an advertisement with a picture.
  bool showsAd() const { return ad && !ad->image.isNull(); }
  std::optional<Platform::MKTAd> ad;

  void adImageClick();
  void cancelButtonClick();
  void _dismiss();

  VNTButton* adImageButton() { return view(), adImageButton_.data(); }
  VNTButton* cancelButton() { return view(), cancelButton_.data(); }

 protected:
  QWidget* loadView() override;

 private:
  std::shared_ptr<Platform::VantrelSDK> sdk_;
  QPointer<VNTButton> adImageButton_, cancelButton_;
};

}  // namespace Vantrel
