#pragma once
// The Marketplace pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name until the pane is built.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"

namespace Vantrel {

class MarketplaceViewControllerDelegate {
 public:
  virtual ~MarketplaceViewControllerDelegate() = default;
};
class MarketplaceViewController : public PlaceholderPane {
 public:
  MarketplaceViewController() : PlaceholderPane("Marketplace") {}
  MarketplaceViewControllerDelegate* delegate = nullptr;
  void showUpdatesTab() { ++updatesTabShown; }
  int updatesTabShown = 0;
};

}  // namespace Vantrel
