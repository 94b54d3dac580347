#pragma once
// The Ad pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and holds the latest
// of what the hub pushes until the pane is built. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class AdViewControllerDelegate {
 public:
  virtual ~AdViewControllerDelegate() = default;
  virtual void adWasClicked(const Platform::MKTAd& ad) = 0;
  virtual void adWasConsumed(const std::optional<Platform::MKTAd>& ad) = 0;
  virtual void adDidClose() = 0;
};
class AdViewController : public PlaceholderPane {
 public:
  AdViewController() : PlaceholderPane("Advertisement") {}
  AdViewControllerDelegate* delegate = nullptr;
  void setAd(std::optional<Platform::MKTAd> a) { ad = std::move(a); }
  std::optional<Platform::MKTAd> ad;
};

}  // namespace Vantrel
