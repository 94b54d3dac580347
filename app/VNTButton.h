#pragma once
// The view toolkit's image button: images for rest, hover and press, a
// centred title label with its own colours, a count badge and a tag. Its
// action runs on release. VNTDropTargetButton also takes file drags.
// Main thread only; delegates are unretained.
//
// Styles (they act only while the button is enabled):
//   0 standard handling; 1 black at alpha 0.1 under the mouse or while pressed;
//   2 mouseOverImage under the mouse, clickedImage while pressed;
//   3 (hover only) the title in mouseOverTextColor under the mouse.
// With press style 1 or 2 the release sends the action wherever the pointer is.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Unretained.h"
#include "app/VNTBadgeView.h"
#include "app/VNTLabel.h"

namespace Vantrel {

enum VNTButtonStyle : uint64_t {
  VNTButtonStyleStandard = 0,
  VNTButtonStyleHighlight = 1,
  VNTButtonStyleImage = 2,
  VNTButtonStyleText = 3,
};

class VNTButton : public QAbstractButton {
 public:
  explicit VNTButton(QWidget* parent = nullptr);
  ~VNTButton() override;

  int tag = 0;
  // Sent on release (styles 1, 2) or on a standard click.
  std::function<void(VNTButton& sender)> action;

  uint64_t clickStyle() const { return clickStyle_; }
  void setClickStyle(uint64_t style) { clickStyle_ = style; }
  uint64_t mouseOverStyle() const { return mouseOverStyle_; }
  void setMouseOverStyle(uint64_t style) { mouseOverStyle_ = style; }

  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color);
  // Stores and shows the image.
  void setDefaultImage(const QPixmap& image);
  QPixmap defaultImage() const { return defaultImage_; }
  // With an image: hover style 2.
  void setMouseOverImage(const QPixmap& image);
  QPixmap mouseOverImage() const { return mouseOverImage_; }
  // With an image: press style 2.
  void setClickedImage(const QPixmap& image);
  QPixmap clickedImage() const { return clickedImage_; }
  // Recolours the title; with a colour: hover style 3.
  void setTextColor(const QColor& color);
  QColor textColor() const { return textColor_; }
  void setMouseOverTextColor(const QColor& color) { mouseOverTextColor_ = color; }
  QColor mouseOverTextColor() const { return mouseOverTextColor_; }

  // The title lives in the label.
  QString title() const;
  void setTitle(const QString& title);
  void setTitleFont(const QFont& font);
  VNTLabel* titleLabel() const { return titleLabel_; }
  QRect centeredTitleFrame() const { return centeredTitleFrame_; }

  int64_t badgeValue() const { return badgeValue_; }
  // Below 1 hides the badge; the first positive value creates it.
  void setBadgeValue(int64_t value);
  QPoint badgeOffset() const { return badgeOffset_; }
  void setBadgeOffset(QPoint offset);
  bool badgeIsWarning() const { return badgeIsWarning_; }
  void setBadgeIsWarning(bool warning);
  VNTBadgeView* badgeView() const { return badgeView_; }

  // What is drawn now: the image shown and whether the press/hover shade is on.
  QPixmap currentImage() const { return shownImage_; }
  bool isHighlighted() const { return highlighted_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  // Re-enabling drops a highlight left from before.
  void changeEvent(QEvent*) override;

 private:
  void __setTitleTextColor(const QColor& color);
  void __layOutBadge();
  void __updateTitleFrame();
  void sendAction();

  uint64_t clickStyle_ = VNTButtonStyleStandard;
  uint64_t mouseOverStyle_ = VNTButtonStyleStandard;
  QColor backgroundColor_;
  QPixmap defaultImage_, mouseOverImage_, clickedImage_, shownImage_;
  QColor textColor_, mouseOverTextColor_;
  bool highlighted_ = false;
  bool pressed_ = false;
  QPointer<VNTLabel> titleLabel_;
  QRect centeredTitleFrame_;
  QPointer<VNTBadgeView> badgeView_;
  int64_t badgeValue_ = 0;
  QPoint badgeOffset_;
  bool badgeIsWarning_ = false;
};

class VNTDropTargetButton;

class VNTDropTargetButtonDelegate : public DelegateTarget {
 public:
  virtual ~VNTDropTargetButtonDelegate() = default;
  virtual void dropTargetButtonDidReceiveDragEvent(VNTDropTargetButton& button) = 0;
  virtual void dropTargetButtonDidReceiveFiles(VNTDropTargetButton& button, const std::vector<std::string>& paths) = 0;
};

class VNTDropTargetButton : public VNTButton {
 public:
  explicit VNTDropTargetButton(QWidget* parent = nullptr);
  ~VNTDropTargetButton() override;
  Unretained<VNTDropTargetButtonDelegate> delegate;

 protected:
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;
};

}  // namespace Vantrel
