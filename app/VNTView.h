#pragma once
// A view with a background colour that can be a drop target for files and
// reports drags and drops to its delegate. Main thread only.
#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

namespace Vantrel {

class VNTView;

class VNTViewDelegate {
 public:
  virtual ~VNTViewDelegate() = default;
  virtual void viewDidReceiveDroppedFiles(VNTView& view, const std::vector<std::string>& paths) = 0;
  virtual void viewDidReceiveDraggingEvent(VNTView& view) = 0;
};

class VNTView : public QWidget {
 public:
  explicit VNTView(QWidget* parent = nullptr);
  void setBackgroundColor(const QColor& color);
  void setDropTarget(bool on) { setAcceptDrops(on); }
  VNTViewDelegate* delegate = nullptr;  // unretained

 protected:
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;
};

}  // namespace Vantrel
