#pragma once
// The Workspaces pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and holds the latest
// of what the hub pushes until the pane is built. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class WorkspacesViewController;

class WorkspacesViewControllerDelegate {
 public:
  virtual ~WorkspacesViewControllerDelegate() = default;
  virtual void workspaceViewControllerHadCellClicked(WorkspacesViewController&) = 0;
  virtual void workspaceViewControllerDidReceiveFiles(WorkspacesViewController&, const std::vector<std::string>& paths,
                                                      const Platform::VNTWorkspace& workspace) = 0;
  virtual void workspaceViewControllerCreateWorkspaceClicked() = 0;
  virtual bool workspaceViewControllerEmailNeedsConfirmation() = 0;
  virtual bool workspaceViewControllerLoading() = 0;
};
class WorkspacesViewController : public PlaceholderPane {
 public:
  WorkspacesViewController() : PlaceholderPane("Workspaces") {}
  WorkspacesViewControllerDelegate* delegate = nullptr;
  void updateWorkspaces(Platform::VNTWorkspaceList w) { workspaces = std::move(w); }
  void updateState() { loading = delegate && delegate->workspaceViewControllerLoading(); }
  Platform::VNTWorkspaceList workspaces;
  bool loading = false;
};

}  // namespace Vantrel
