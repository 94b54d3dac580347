#pragma once
// The view toolkit's plain views. Main thread only; delegates are unretained
// (they read as null once the delegate is gone).
//
// VNTView: a view with a background colour, image or gradient, a border, an
// optional file-drop target with a highlight, click-through subviews and
// mouse tracking reported to another object.
// VNTResponderView: a VNTView that takes the keyboard focus and reports
// modifier-key changes. VNTClipView: the viewport of a scroll area that is
// never repainted just because it was resized.
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Unretained.h"

class QMimeData;

namespace Vantrel {

class VNTView;

class VNTViewDelegate : public DelegateTarget {
 public:
  virtual ~VNTViewDelegate() = default;
  virtual void viewDidReceiveDroppedFiles(VNTView& view, const std::vector<std::string>& paths) = 0;
  virtual void viewDidReceiveDraggingEvent(VNTView&) {}
};

// Gets the mouse's entries, exits and moves over a view that tracks for it.
class VNTMouseTrackingOwner : public DelegateTarget {
 public:
  virtual ~VNTMouseTrackingOwner() = default;
  virtual void mouseEntered(QWidget& view) = 0;
  virtual void mouseExited(QWidget& view) = 0;
  virtual void mouseMoved(QWidget& view, QPoint position) = 0;
};

class VNTGradient {
 public:
  VNTGradient(QColor start, QColor end, int degrees) : startColor(start), endColor(end), angle(degrees) {}
  QColor startColor;
  QColor endColor;
  int angle;  // degrees, counter-clockwise from left-to-right
};

class VNTView : public QWidget {
 public:
  explicit VNTView(QWidget* parent = nullptr);
  ~VNTView() override;

  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundImage(const QPixmap& image);
  QPixmap backgroundImage() const { return backgroundImage_; }
  void setBackgroundGradient(std::shared_ptr<VNTGradient> gradient);
  std::shared_ptr<VNTGradient> backgroundGradient() const { return gradient_; }
  // The border shows once one of its setters ran (width 2, radius 3 before).
  void setBorderColor(const QColor& color);
  QColor borderColor() const { return borderColor_; }
  void setBorderWidth(double width);
  double borderWidth() const { return borderWidth_; }
  void setBorderCornerRadius(double radius);
  double borderCornerRadius() const { return borderCornerRadius_; }

  // Only a drop target takes drags, so others leave them to the views beneath.
  void setDropTarget(bool on);
  bool isDropTarget() const { return dropTarget_; }
  void setShowDropTarget(bool on);
  bool showDropTarget() const { return showDropTarget_; }
  Unretained<VNTViewDelegate> delegate;

  // Subviews that get clicks first, in order, even where others cover them.
  void setClickThroughViews(QList<QPointer<QWidget>> views);
  // The view a click at `point` (this view's coordinates) goes to.
  QWidget* hitTest(QPoint point);
  // Reports the mouse's entries, exits and moves over this view to `owner`.
  void trackMouseWithOwner(VNTMouseTrackingOwner* owner);

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  QColor backgroundColor_;
  QPixmap backgroundImage_;
  std::shared_ptr<VNTGradient> gradient_;
  QColor borderColor_;
  double borderWidth_ = 2;
  double borderCornerRadius_ = 3;
  bool borderInstalled_ = false;
  bool dropTarget_ = false;
  bool showDropTarget_ = false;
  QList<QPointer<QWidget>> clickThroughViews_;
  Unretained<VNTMouseTrackingOwner> trackingOwner_;
};

// A view that tells its owner whenever its size changes, so the owner lays
// its parts out again.
class VNTResizingView : public VNTView {
 public:
  using VNTView::VNTView;
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class VNTResponderView;

class VNTResponderViewDelegate : public DelegateTarget {
 public:
  virtual ~VNTResponderViewDelegate() = default;
  virtual void responderViewFlagsChanged(VNTResponderView& view, Qt::KeyboardModifiers modifiers) = 0;
};

class VNTResponderView : public VNTView {
 public:
  explicit VNTResponderView(QWidget* parent = nullptr);
  Unretained<VNTResponderViewDelegate> responderDelegate;

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;

 private:
  void flagsChanged(QKeyEvent* event);
};

class VNTClipView : public QWidget {
 public:
  explicit VNTClipView(QWidget* parent = nullptr);
};

// Paths of the local files a drag carries (empty when it carries none).
std::vector<std::string> vnt_draggedFilePaths(const QMimeData* data);

}  // namespace Vantrel
