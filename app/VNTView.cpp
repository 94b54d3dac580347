/*
 * Draws and routes events for the toolkit's plain views. Setters store a value and ask for a
 * repaint; paintEvent then builds the picture in layers from those fields, background first and
 * drop highlight last. Drags on a drop target switch the highlight and go on to the delegate as
 * file paths, while enter, leave and move events go to the tracking owner before the QWidget
 * handling. The responder, clip and resizing views each add one behaviour on top: modifier-key
 * reports, static contents, and a callback after a resize.
 */
#include "app/VNTView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QUrl>

#include <cmath>

namespace Vantrel {

// Keeps the order of the drag and skips entries that are not local files, so a drag of web
// addresses alone gives an empty list. Null data gives one too.
std::vector<std::string> vnt_draggedFilePaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

VNTView::VNTView(QWidget* parent) : QWidget(parent) {}

void VNTView::setDropTarget(bool on) {
  dropTarget_ = on;
  setAcceptDrops(on);
}

VNTView::~VNTView() { delegate = nullptr; }

void VNTView::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  update();
}

void VNTView::setBackgroundImage(const QPixmap& image) {
  backgroundImage_ = image;
  update();
}

void VNTView::setBackgroundGradient(std::shared_ptr<VNTGradient> gradient) {
  gradient_ = std::move(gradient);
  update();
}

void VNTView::setBorderColor(const QColor& color) {
  borderColor_ = color;
  borderInstalled_ = true;
  update();
}

void VNTView::setBorderWidth(double width) {
  borderWidth_ = width;
  borderInstalled_ = true;
  update();
}

void VNTView::setBorderCornerRadius(double radius) {
  borderCornerRadius_ = radius;
  // The radius also shapes the colour fill in paintEvent, so calling this rounds the background
  // even when no border colour was set.
  borderInstalled_ = true;
  update();
}

void VNTView::setShowDropTarget(bool on) {
  if (on == showDropTarget_) return;
  showDropTarget_ = on;
  update();
}

void VNTView::setClickThroughViews(QList<QPointer<QWidget>> views) {
  clickThroughViews_ = std::move(views);
  // Raised last-to-first so the first one ends on top and gets the click.
  for (auto it = clickThroughViews_.rbegin(); it != clickThroughViews_.rend(); ++it) {
    if (*it) (*it)->raise();
  }
}

QWidget* VNTView::hitTest(QPoint point) {
  // Listed views are asked before the normal child lookup, so one that lies under another widget
  // still wins. Destroyed and hidden ones are passed over. The point is mapped into each view's
  // coordinates, so a listed view must sit somewhere below this one.
  for (const auto& view : clickThroughViews_) {
    if (!view || !view->isVisible()) continue;
    const QPoint local = view->mapFrom(this, point);
    if (view->rect().contains(local)) {
      QWidget* child = view->childAt(local);
      return child ? child : view.data();
    }
  }
  QWidget* child = childAt(point);
  // A point on no child belongs to this view, and one outside its rectangle to nobody.
  return child ? child : (rect().contains(point) ? this : nullptr);
}

void VNTView::trackMouseWithOwner(VNTMouseTrackingOwner* owner) {
  trackingOwner_ = owner;
  // Without mouse tracking Qt sends moves only while a button is held; a null owner switches it
  // off again.
  setMouseTracking(owner != nullptr);
}

void VNTView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  const double radius = borderInstalled_ ? borderCornerRadius_ : 0;
  QPainterPath shape;
  shape.addRoundedRect(bounds, radius, radius);
  if (backgroundColor_.isValid()) p.fillPath(shape, backgroundColor_);
  if (!backgroundImage_.isNull()) p.drawPixmap(rect(), backgroundImage_);
  if (gradient_) {
    // Along the angle through the centre of the part being drawn.
    const QRectF r = event->rect();
    const double a = gradient_->angle * M_PI / 180.0;
    const QPointF c = r.center();
    // Half the length of the gradient line, long enough to span the rectangle at this angle. For
    // 100 by 50, 0 degrees gives 50 (left edge to right edge) and 90 degrees gives 25.
    const double half = (std::abs(std::cos(a)) * r.width() + std::abs(std::sin(a)) * r.height()) / 2;
    // The sine is negated because y grows downwards on screen: at 90 degrees the start colour is
    // at the bottom and the end colour at the top.
    const QPointF d(std::cos(a) * half, -std::sin(a) * half);
    QLinearGradient g(c - d, c + d);
    g.setColorAt(0, gradient_->startColor);
    g.setColorAt(1, gradient_->endColor);
    p.fillRect(r, g);
  }
  if (borderInstalled_ && borderWidth_ > 0 && borderColor_.isValid()) {
    // A pen is centred on its path, so the path moves in by half the width; a border of 2 is inset
    // by 1 and stays wholly inside the view.
    const double inset = borderWidth_ / 2;
    p.setPen(QPen(borderColor_, borderWidth_));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
  }
  if (dropTarget_ && showDropTarget_) {
    const QRectF r = bounds.adjusted(4, 3, -4, -5);
    p.setPen(QPen(QColor(0, 0, 255), 2));
    p.setBrush(QColor::fromRgbF(0, 0, 1, 0.1f));
    p.drawRoundedRect(r, 8, 8);
  }
}

void VNTView::dragEnterEvent(QDragEnterEvent* event) {
  if (!dropTarget_) {
    // An ignored drag is offered to the parent widget.
    event->ignore();
    return;
  }
  if (delegate) delegate->viewDidReceiveDraggingEvent(*this);
  setShowDropTarget(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void VNTView::dragLeaveEvent(QDragLeaveEvent*) {
  if (dropTarget_) setShowDropTarget(false);
}

void VNTView::dropEvent(QDropEvent* event) {
  setShowDropTarget(false);
  // The delegate may get an empty list here, when the drag has URLs but no local files.
  if (event->mimeData()->hasUrls() && delegate) {
    delegate->viewDidReceiveDroppedFiles(*this, vnt_draggedFilePaths(event->mimeData()));
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void VNTView::enterEvent(QEnterEvent* event) {
  if (trackingOwner_) trackingOwner_->mouseEntered(*this);
  QWidget::enterEvent(event);
}

void VNTView::leaveEvent(QEvent* event) {
  if (trackingOwner_) trackingOwner_->mouseExited(*this);
  QWidget::leaveEvent(event);
}

void VNTView::mouseMoveEvent(QMouseEvent* event) {
  if (trackingOwner_) trackingOwner_->mouseMoved(*this, event->position().toPoint());
  QWidget::mouseMoveEvent(event);
}

VNTResponderView::VNTResponderView(QWidget* parent) : VNTView(parent) { setFocusPolicy(Qt::StrongFocus); }

void VNTResponderView::flagsChanged(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
      if (responderDelegate) responderDelegate->responderViewFlagsChanged(*this, event->modifiers());
      break;
    default:
      break;
  }
  // Done for other keys as well, so this view uses up no key event.
  event->ignore();  // on to the next responder
}

void VNTResponderView::keyPressEvent(QKeyEvent* event) { flagsChanged(event); }
void VNTResponderView::keyReleaseEvent(QKeyEvent* event) { flagsChanged(event); }

VNTClipView::VNTClipView(QWidget* parent) : QWidget(parent) {
  // Scrolled content is moved, not redrawn on every resize.
  setAttribute(Qt::WA_StaticContents);
}

void VNTResizingView::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so the owner's layout runs after the view has handled its new size.
  VNTView::resizeEvent(event);
  if (onResize) onResize();
}

}  // namespace Vantrel
