#pragma once
// The file-drop pane's summary of what is about to be uploaded: one file's
// name and size, a folder's name, or the names of several files and their
// count. Main thread only.
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"

class QLabel;

namespace Vantrel {

class VNTView;

class FileInfoViewController : public ViewController {
 public:
  // None: both labels empty. One: setFilePath. More: the names without
  // extensions joined by ", " and "<n> files".
  void setFilePaths(const std::optional<std::vector<std::string>>& paths);
  // A file's name (no extension) and size, a folder's name alone; none hides the view.
  void setFilePath(const std::optional<std::string>& path);
  const std::optional<std::vector<std::string>>& filePaths() const { return filePaths_; }
  const std::optional<std::string>& filePath() const { return filePath_; }
  QLabel* nameLabel() { return view(), nameLabel_.data(); }
  QLabel* sizeLabel() { return view(), sizeLabel_.data(); }

 protected:
  QWidget* loadView() override;

 private:
  std::optional<std::vector<std::string>> filePaths_;
  std::optional<std::string> filePath_;
  QPointer<QLabel> nameLabel_, sizeLabel_;
};

}  // namespace Vantrel
