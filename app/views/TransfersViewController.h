#pragma once
// The Transfers pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name until the pane is built.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"

namespace Vantrel {

class TransfersViewControllerDelegate {
 public:
  virtual ~TransfersViewControllerDelegate() = default;
};
class TransfersViewController : public PlaceholderPane {
 public:
  TransfersViewController() : PlaceholderPane("Transfers") {}
  TransfersViewControllerDelegate* delegate = nullptr;
  void showTab(int subTab, const std::optional<std::string>& transfer) {
    shownSubTab = subTab;
    selectedTransfer = transfer;
  }
  int shownSubTab = -1;
  std::optional<std::string> selectedTransfer;
};

}  // namespace Vantrel
