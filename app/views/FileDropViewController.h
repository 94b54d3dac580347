#pragma once
// The FileDrop pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name until the pane is built.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"

namespace Vantrel {

class FileDropViewControllerDelegate {
 public:
  virtual ~FileDropViewControllerDelegate() = default;
};
class FileDropViewController : public PlaceholderPane {
 public:
  FileDropViewController() : PlaceholderPane("File drop") {}
  FileDropViewControllerDelegate* delegate = nullptr;
  void updateFiles(std::vector<std::string> paths) { files = std::move(paths); }
  void clearFields() { files.clear(); }
  std::vector<std::string> files;
};

}  // namespace Vantrel
