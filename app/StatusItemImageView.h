#pragma once
// The status item's view: a 24 by 24 icon in one of three looks (1 greyed
// out, 2 solid, 3 active) that reports clicks and files dropped on it to its
// delegate (the hub). The frame animation comes later; state 3 shows the
// solid icon with an activity mark for now. Main thread only.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace Vantrel {

class StatusItemImageView;

class StatusItemImageViewDelegate {
 public:
  virtual ~StatusItemImageViewDelegate() = default;
  virtual void statusItemImageViewDidReceiveMouseDownEvent(StatusItemImageView& view) = 0;
  virtual void statusItemImageViewDidReceiveDragEvent(StatusItemImageView& view) = 0;
  virtual void statusItemImageViewDidReceiveFiles(StatusItemImageView& view, const std::vector<std::string>& paths) = 0;
};

class StatusItemImageView : public QWidget {
 public:
  StatusItemImageView(QRect frame, bool supportsAnimation, QWidget* parent = nullptr);

  int64_t viewState() const { return viewState_; }
  // Setting the value it already has does nothing.
  void setViewState(int64_t state);
  // Unretained; the hub clears it before it goes.
  StatusItemImageViewDelegate* delegate = nullptr;
  // Acts as a click.
  void simulateClick();
  // The current picture (for a tray icon); `imageChanged` gets every new one.
  QPixmap currentImage() const;
  std::function<void(const QPixmap&)> imageChanged;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  bool supportsAnimation_;
  int64_t viewState_ = 0;
};

}  // namespace Vantrel
