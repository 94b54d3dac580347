#pragma once
// The purchases page's rows: PurchaseViewController shows one purchase
// record with a subscription to manage (image, name, vendor, renewal, expiry
// or contract state, and a manage button under the pointer);
// PurchaseAlertViewController warns that the payment card has expired (type
// 0) or is about to (any other type), with a button to the manage page.
// Manage pages open only through the URL gate (http and https with a host).
// Rows read their record once, at load; the product's picture (never decoded
// on the main thread) fills in when the SDK has it. Main thread only.
#include <QColor>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <string>

#include "app/RowViewController.h"
#include "app/views/MarketplaceServices.h"

#include <QLabel>

namespace Vantrel {

class PurchaseViewController : public RowViewController, public VNTMouseTrackingOwner {
 public:
  // initWithLicense:; `now` is the time the row's dates are compared with.
  PurchaseViewController(Platform::MKTLicense license, MarketplaceServices services,
                         std::chrono::system_clock::time_point now);
  ~PurchaseViewController() override;

  const Platform::MKTLicense& license() const { return license_; }
  void setLicense(Platform::MKTLicense license) { license_ = std::move(license); }
  std::string productName() const { return license_.product.name.value_or(std::string()); }
  // Opens the subscription's manage page.
  void manage();

  QLabel* productNameField() { return view(), productNameField_.data(); }
  QLabel* manufacturerField() { return view(), manufacturerField_.data(); }
  QLabel* renewsAtField() { return view(), renewsAtField_.data(); }
  QLabel* productImageView() { return view(), productImageView_.data(); }
  VNTButton* manageButton() { return view(), manageButton_.data(); }
  QColor renewsAtColor();

  // VNTMouseTrackingOwner
  void mouseEntered(QWidget&) override;
  void mouseExited(QWidget&) override;
  void mouseMoved(QWidget&, QPoint) override {}

 protected:
  QWidget* loadView() override;

 private:
  void __updateFields();
  Platform::MKTLicense license_;
  MarketplaceServices services_;
  std::chrono::system_clock::time_point now_;
  QColor normalColor_, redColor_;
  QPointer<QLabel> productNameField_, manufacturerField_, renewsAtField_, productImageView_;
  QPointer<VNTButton> manageButton_;
};

enum PurchaseAlertType : int64_t { kPurchaseAlertCardExpired = 0, kPurchaseAlertCardAboutToExpire = 1 };

class PurchaseAlertViewController : public RowViewController {
 public:
  // initWithPurchaseAlertType:manageURL:
  PurchaseAlertViewController(int64_t type, std::string manageUrl, MarketplaceServices services);
  int64_t type() const { return type_; }
  void setType(int64_t type) { type_ = type; }
  const std::string& manageUrl() const { return manageUrl_; }
  void setManageUrl(std::string url) { manageUrl_ = std::move(url); }
  void onAlertButton();

  QLabel* alertText() { return view(), alertText_.data(); }
  QLabel* warningImage() { return view(), warningImage_.data(); }
  VNTButton* alertButton() { return view(), alertButton_.data(); }
  VNTView* backgroundView() { return view(), backgroundView_.data(); }
  QString warningImageName() const { return warningImageName_; }

 protected:
  QWidget* loadView() override;

 private:
  int64_t type_;
  std::string manageUrl_;
  MarketplaceServices services_;
  QString warningImageName_;
  QPointer<QLabel> alertText_, warningImage_;
  QPointer<VNTButton> alertButton_;
  QPointer<VNTView> backgroundView_;
};

// "Renews: ", "Expires: ", "EXPIRED", "Contract Violation" or empty, and
// whether the text is red, for a subscription as it stands at `now`.
struct RenewalText {
  std::string text;
  bool red = false;
};
RenewalText renewalText(const Platform::MKTSubscription& subscription, std::chrono::system_clock::time_point now);

}  // namespace Vantrel
