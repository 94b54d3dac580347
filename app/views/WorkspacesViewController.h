#pragma once
// The Workspaces pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name until the pane is built.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"

namespace Vantrel {

class WorkspacesViewControllerDelegate {
 public:
  virtual ~WorkspacesViewControllerDelegate() = default;
};
class WorkspacesViewController : public PlaceholderPane {
 public:
  WorkspacesViewController() : PlaceholderPane("Workspaces") {}
  WorkspacesViewControllerDelegate* delegate = nullptr;
};

}  // namespace Vantrel
