#include "app/StatusItemImageView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "app/AppFlavor.h"

namespace Vantrel {

StatusItemImageView::StatusItemImageView(QRect frame, bool supportsAnimation, QWidget* parent)
    : QWidget(parent), supportsAnimation_(supportsAnimation) {
  setObjectName("statusItemImageView");
  setGeometry(frame);
  setFixedSize(frame.size());
  setAcceptDrops(true);
  setViewState(1);
}

void StatusItemImageView::setViewState(int64_t state) {
  if (state == viewState_) return;
  viewState_ = state;
  update();
  if (imageChanged) imageChanged(currentImage());
}

void StatusItemImageView::simulateClick() {
  if (delegate) delegate->statusItemImageViewDidReceiveMouseDownEvent(*this);
}

QPixmap StatusItemImageView::currentImage() const {
  QPixmap pixmap(size());
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
  const QColor ink = viewState_ == 1 ? QColor(150, 150, 150) : AppFlavor::mainAppColor();
  p.setPen(QPen(ink, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(box);
  // A "V" in the circle.
  QPainterPath v;
  v.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.3);
  v.lineTo(box.center().x(), box.top() + box.height() * 0.75);
  v.lineTo(box.right() - box.width() * 0.28, box.top() + box.height() * 0.3);
  p.drawPath(v);
  if (viewState_ == 3 && supportsAnimation_) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(box.right(), box.bottom()), 3, 3);
  }
  return pixmap;
}

void StatusItemImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, currentImage());
}

void StatusItemImageView::mousePressEvent(QMouseEvent*) { simulateClick(); }

void StatusItemImageView::dragEnterEvent(QDragEnterEvent* event) {
  if (delegate) delegate->statusItemImageViewDidReceiveDragEvent(*this);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void StatusItemImageView::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  if (event->mimeData()->hasUrls()) {
    for (const QUrl& url : event->mimeData()->urls()) {
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
  }
  if (!paths.empty() && delegate) delegate->statusItemImageViewDidReceiveFiles(*this, paths);
  event->acceptProposedAction();
}

}  // namespace Vantrel
