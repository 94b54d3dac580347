#pragma once
// The Preferences pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name until the pane is built.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class PreferencesViewControllerDelegate {
 public:
  virtual ~PreferencesViewControllerDelegate() = default;
};
class PreferencesViewController : public PlaceholderPane {
 public:
  PreferencesViewController() : PlaceholderPane("Settings") {}
  PreferencesViewControllerDelegate* delegate = nullptr;
  void updateWithUser(const std::optional<Platform::VNTUser>& u) { user = u; }
  std::optional<Platform::VNTUser> user;
};

}  // namespace Vantrel
