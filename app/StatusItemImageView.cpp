/*
 * Draws the status icon and forwards clicks and file drags to a delegate. State changes, palette
 * changes and timer ticks all meet in __refreshImage, which picks the animation frame or still
 * image and hands it to show. The frame counter and the timer are shared between these paths, and
 * the timer runs until __refreshImage falls back to a still image.
 */
#include "app/StatusItemImageView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

#include "app/Images.h"
#include "app/VNTView.h"

namespace Vantrel {

StatusItemImageView::StatusItemImageView(QRect frame, bool supportsAnimation,
                                         std::shared_ptr<Platform::Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), scheduler_(std::move(scheduler)), supportsAnimation_(supportsAnimation) {
  setObjectName("statusItemImageView");
  setGeometry(frame);
  setFixedSize(frame.size());
  setAcceptDrops(true);
  __setUpImages();
  __setUpAnimation();
  // viewState_ starts at 0, so this call is not dropped as a repeat. It shows the greyed-out icon
  // and stops the timer that __setUpAnimation has just started.
  setViewState(1);
}

StatusItemImageView::~StatusItemImageView() {
  delegate = nullptr;
  __stopAnimation();
}

void StatusItemImageView::setViewState(int64_t state) {
  if (state == viewState_) return;
  viewState_ = state;
  // State 3 draws nothing here and leaves the frames to the timer. Without animation support the
  // first tick shows the greyed-out icon and stops the timer again.
  if (state == 3) {
    __setUpAnimation();
  } else {
    __refreshImage();
  }
}

void StatusItemImageView::simulateClick() {
  if (delegate) delegate->statusItemImageViewDidReceiveMouseDownEvent(*this);
}

void StatusItemImageView::__setUpImages() {
  // Dark when the desktop's window colour is dark.
  dark_ = palette().color(QPalette::Window).lightness() < 128;
  greyedOutImage_ = vnt_imageNamed("statusItemGreyedOut");
  if (dark_) {
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(0.5f);
    greyedOutImage_ = vnt_templateImage(greyedOutImage_, ink);
  }
  solidImageName_ = dark_ ? "statusItemDarkMode" : "statusItemLightMode";
  solidImage_ = vnt_imageNamed(solidImageName_);
  __refreshImage();
}

void StatusItemImageView::__setUpAnimation() {
  if (supportsAnimation_) {
    animationImages_.clear();
    animationImages_.reserve(kStatusItemAnimationFrames);
    for (int i = 0; i < kStatusItemAnimationFrames; ++i) {
      // The number is padded to five digits: 7 gives "V-icon2_00007".
      const QString name = QString("V-icon2_%1").arg(i, 5, 10, QChar('0'));
      QPixmap frame = vnt_imageNamed(name);
      // Frames that fail to load are left out of the list. With 30 loaded, indexes 30 to 32 change
      // nothing on screen, but the cycle still takes 33 steps.
      if (!frame.isNull()) animationImages_.emplace_back(name, std::move(frame));
    }
    animationIndex_ = 0;
  }
  // A timer still running from an unfinished cycle is reused, so there are never two of them
  // advancing the same counter.
  if (!animationTimer_) {
    animationTimer_ = scheduler_->scheduleTimer(kStatusItemFramePeriod, true, [this] { __refreshImage(); });
  }
}

void StatusItemImageView::__stopAnimation() {
  // The timer's callback holds a plain this, so the destructor comes through here too.
  if (animationTimer_) animationTimer_->invalidate();
  animationTimer_ = nullptr;
}

void StatusItemImageView::__refreshImage() {
  if (supportsAnimation_) {
    // Suppose state 3 is left with the counter at 30. That call draws frame 30, the next ticks
    // draw 31 and 32, and then 33 % 33 is 0, so the still image is shown and the timer stops.
    const uint64_t i = animationIndex_ % kStatusItemAnimationFrames;
    if (i != 0 || viewState_ == 3) {
      // A missing frame keeps the picture before it.
      if (i < animationImages_.size()) show(animationImages_[i].first, animationImages_[i].second);
      ++animationIndex_;
      return;
    }
  }
  if (viewState_ == 2) {
    show(solidImageName_, solidImage_);
  } else {
    show("statusItemGreyedOut", greyedOutImage_);
  }
  __stopAnimation();
}

void StatusItemImageView::show(const QString& name, const QPixmap& image) {
  imageName_ = name;
  image_ = image;
  update();
  if (imageChanged) imageChanged(image_);
}

void StatusItemImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(rect(), image_);
}

void StatusItemImageView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
      event->type() == QEvent::ThemeChange) {
    // The pictures depend on the palette, so they are loaded again. During an animation this also
    // moves it on by one frame.
    __setUpImages();
  }
  QWidget::changeEvent(event);
}

void StatusItemImageView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  simulateClick();
}

void StatusItemImageView::dragEnterEvent(QDragEnterEvent* event) {
  if (delegate) delegate->statusItemImageViewDidReceiveDragEvent(*this);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void StatusItemImageView::dropEvent(QDropEvent* event) {
  if (event->mimeData()->hasUrls() && delegate) {
    delegate->statusItemImageViewDidReceiveFiles(*this, vnt_draggedFilePaths(event->mimeData()));
  }
  // The action is set to copy, so a source that proposed a move is not told to remove its files.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace Vantrel
