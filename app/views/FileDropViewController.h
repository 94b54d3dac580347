#pragma once
// The FileDrop pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and holds the latest
// of what the hub pushes until the pane is built. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class FileDropViewController;

class FileDropViewControllerDelegate {
 public:
  using Completion = std::function<void(std::optional<Platform::VNTError>)>;
  virtual ~FileDropViewControllerDelegate() = default;
  virtual void fileDropViewControllerUploadedFiles(FileDropViewController&, const std::optional<std::vector<std::string>>& paths,
                                                   const Platform::VNTWorkspace& workspace, const std::string& comment,
                                                   bool publish, Completion completion) = 0;
  virtual void fileDropViewControllerCreatedWorkspaceNamed(FileDropViewController&, const std::string& name,
                                                           const std::vector<std::string>& paths,
                                                           const std::string& comment, Completion completion) = 0;
  virtual void fileDropViewControllerWantsPopUpToggled(FileDropViewController&) = 0;
  virtual bool fileDropViewControllerEmailNeedsConfirmation() = 0;
  virtual bool fileDropViewControllerLoading() = 0;
};
class FileDropViewController : public PlaceholderPane {
 public:
  FileDropViewController() : PlaceholderPane("File drop") {}
  FileDropViewControllerDelegate* delegate = nullptr;
  void updateFiles(std::vector<std::string> paths) { files = std::move(paths); }
  void clearFields() { files.clear(); }
  void updateWorkspaces(std::vector<Platform::VNTWorkspace> w) { workspaces = std::move(w); }
  void updateState() { loading = delegate && delegate->fileDropViewControllerLoading(); }
  void selectWorkspace(const Platform::VNTWorkspace& w) { selectedWorkspace = w.identifier; }
  void refreshButtonState() {}  // the placeholder has no buttons
  std::vector<std::string> files;
  std::vector<Platform::VNTWorkspace> workspaces;
  std::optional<std::string> selectedWorkspace;
  bool loading = false;
};

}  // namespace Vantrel
