#pragma once
// The status item's view: a 24 by 24 icon in one of three looks (1 greyed
// out, 2 solid, 3 animated: 33 frames, one every 0.125 s) that follows the
// desktop's light or dark palette and reports clicks, drags and dropped files
// to its delegate (the hub). An animation always finishes its cycle: after
// leaving state 3 the frames go on until the counter reaches a multiple of 33.
//
// Drops reach it only where the status item is a window (a tray icon takes no
// drops). Main thread only; the delegate is unretained.
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Unretained.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel {

class StatusItemImageView;

class StatusItemImageViewDelegate : public DelegateTarget {
 public:
  virtual ~StatusItemImageViewDelegate() = default;
  virtual void statusItemImageViewDidReceiveMouseDownEvent(StatusItemImageView& view) = 0;
  virtual void statusItemImageViewDidReceiveDragEvent(StatusItemImageView& view) = 0;
  virtual void statusItemImageViewDidReceiveFiles(StatusItemImageView& view, const std::vector<std::string>& paths) = 0;
};

inline constexpr int kStatusItemAnimationFrames = 33;
inline constexpr auto kStatusItemFramePeriod = std::chrono::milliseconds(125);

class StatusItemImageView : public QWidget {
 public:
  StatusItemImageView(QRect frame, bool supportsAnimation,
                      std::shared_ptr<Platform::Scheduler> scheduler, QWidget* parent = nullptr);
  ~StatusItemImageView() override;

  int64_t viewState() const { return viewState_; }
  // Setting the value it already has does nothing.
  void setViewState(int64_t state);
  Unretained<StatusItemImageViewDelegate> delegate;
  // Acts as a click.
  void simulateClick();

  // The current picture (for a tray icon); `imageChanged` gets every new one.
  QPixmap currentImage() const { return image_; }
  std::function<void(const QPixmap&)> imageChanged;
  // Name of the image shown ("statusItemGreyedOut", "V-icon2_00007", ...).
  QString currentImageName() const { return imageName_; }
  uint64_t animationIndex() const { return animationIndex_; }
  bool isAnimating() const { return animationTimer_ != nullptr; }
  bool isDarkMode() const { return dark_; }
  // In dark mode the greyed-out image is a template, drawn in the palette's text colour.
  bool greyedOutImageIsTemplate() const { return dark_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  void __setUpImages();
  void __setUpAnimation();
  void __stopAnimation();
  void __refreshImage();
  void show(const QString& name, const QPixmap& image);

  std::shared_ptr<Platform::Scheduler> scheduler_;
  bool supportsAnimation_;
  int64_t viewState_ = 0;
  bool dark_ = false;
  QPixmap greyedOutImage_, solidImage_, image_;
  QString solidImageName_, imageName_;
  std::vector<std::pair<QString, QPixmap>> animationImages_;
  std::shared_ptr<Platform::Timer> animationTimer_;
  uint64_t animationIndex_ = 0;
};

}  // namespace Vantrel
