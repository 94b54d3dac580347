/*
 * Keeps the button's look in the shown image and the highlight flag, which the mouse events change
 * and paintEvent draws; the title is a child label that paints itself. Press styles 1 and 2 bypass
 * QAbstractButton's click handling and send the action from the release, while the other styles
 * reach it through the clicked signal. Title and badge share one layout: the centred title frame
 * is brought up to date first, and while the badge value is positive __layOutBadge places both
 * from it. The drop target adds drag handling on top and passes file paths to its delegate.
 */
#include "app/VNTButton.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>

#include <cmath>

#include "app/VNTBadgeView.h"
#include "app/VNTLabel.h"
#include "app/VNTView.h"

namespace Vantrel {
namespace {
inline constexpr int kBadgeWidth = 26;
inline constexpr int kWarningBadgeSide = 16;
inline constexpr double kTitleOffset = -3;

QFont defaultTitleFont() {
  QFont font(QStringLiteral("Muli"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);
  return font;
}
}  // namespace

VNTButton::VNTButton(QWidget* parent) : QAbstractButton(parent) {
  titleLabel_ = VNTLabel::labelCenteredInFrame(rect(), QString(), defaultTitleFont(), kTitleOffset, this);
  // Inside a button a label paints ButtonText unless told otherwise; the title colours are WindowText.
  titleLabel_->setForegroundRole(QPalette::WindowText);
  centeredTitleFrame_ = titleLabel_->geometry();
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { sendAction(); });
}

VNTButton::~VNTButton() = default;

void VNTButton::sendAction() {
  if (action) action(*this);
}

void VNTButton::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  update();
}

void VNTButton::setDefaultImage(const QPixmap& image) {
  defaultImage_ = image;
  shownImage_ = image;
  update();
}

void VNTButton::setMouseOverImage(const QPixmap& image) {
  mouseOverImage_ = image;
  // This setter and setTextColor write the same hover style, so the later call decides what
  // hovering does. A null image leaves the style as it was.
  if (!image.isNull()) setMouseOverStyle(VNTButtonStyleImage);
}

void VNTButton::setClickedImage(const QPixmap& image) {
  clickedImage_ = image;
  if (!image.isNull()) setClickStyle(VNTButtonStyleImage);
}

void VNTButton::setTextColor(const QColor& color) {
  textColor_ = color;
  __setTitleTextColor(color);
  if (color.isValid()) setMouseOverStyle(VNTButtonStyleText);
}

void VNTButton::__setTitleTextColor(const QColor& color) {
  // An invalid colour keeps the present one, so hovering in style 3 without a hover colour changes
  // nothing.
  if (titleLabel_->text().isEmpty() || !color.isValid()) return;
  QPalette pal = titleLabel_->palette();
  pal.setColor(QPalette::WindowText, color);
  titleLabel_->setPalette(pal);
}

QString VNTButton::title() const { return titleLabel_->text(); }

void VNTButton::setTitle(const QString& title) {
  titleLabel_->setText(title);
  __updateTitleFrame();
  titleLabel_->setGeometry(centeredTitleFrame_);
  // A colour set while the title was empty was only stored, so it has to be applied once there is
  // text.
  if (textColor_.isValid()) __setTitleTextColor(textColor_);
  if (badgeValue_ > 0) __layOutBadge();
}

void VNTButton::setTitleFont(const QFont& font) {
  titleLabel_->setFont(font);
  // The event argument is unused, so null will do; this recomputes the frame for the new font's
  // height and lays out the badge again.
  resizeEvent(nullptr);
}

// The title's frame follows the button's size (a hidden button gets its resize
// event late, so the frame is also brought up to date before each use).
void VNTButton::__updateTitleFrame() {
  centeredTitleFrame_ = VNTLabel::centeredFrame(rect(), titleLabel_->font(), kTitleOffset);
}

void VNTButton::resizeEvent(QResizeEvent*) {
  __updateTitleFrame();
  if (badgeValue_ > 0) {
    __layOutBadge();
  } else {
    titleLabel_->setGeometry(centeredTitleFrame_);
  }
}

void VNTButton::setBadgeValue(int64_t value) {
  if (value == badgeValue_) return;
  // Stored before the layout, because __layOutBadge picks the ellipse width from badgeValue_.
  badgeValue_ = value;
  __updateTitleFrame();
  if (value < 1) {
    if (badgeView_) badgeView_->hide();
    titleLabel_->setGeometry(centeredTitleFrame_);
    return;
  }
  if (!badgeView_) {
    badgeView_ = new VNTBadgeView(this);
    badgeView_->setIsWarning(badgeIsWarning_);
  }
  __layOutBadge();
  badgeView_->show();
  badgeView_->setBadgeValue(value);
}

// The badge's frame from scratch: at the right edge, or after the title when
// there is one, then moved by the offset (once, however often the value changes).
void VNTButton::__layOutBadge() {
  if (!badgeView_) return;
  const int w = width(), h = height();
  QRect frame = badgeIsWarning_
                    ? QRect(w - kBadgeWidth, (h - kWarningBadgeSide) / 2, kWarningBadgeSide, kWarningBadgeSide)
                    : QRect(w - kBadgeWidth, 0, kBadgeWidth, h);
  badgeView_->setGeometry(frame);
  const QString text = title();
  if (!text.isEmpty()) {
    // Title, a gap of 1 and the ellipse are centred as one group. With w = 100, t = 40 and e = 16
    // the title moves by round(-8.5) = -9, from 30 to 21, and ends at 61; the badge starts at
    // round(62.5) = 63.
    const double t = QFontMetricsF(titleLabel_->font()).horizontalAdvance(text);
    // The ellipse for the value the badge is about to show.
    const double e = badgeValue_ < 10 ? 16 : badgeValue_ < 100 ? 21 : 26;
    titleLabel_->setGeometry(
        centeredTitleFrame_.translated(static_cast<int>(std::round(-(e + 1) / 2)), 0));
    frame.moveLeft(static_cast<int>(std::round((t + w - e + 1) / 2)));
  } else {
    titleLabel_->setGeometry(centeredTitleFrame_);
  }
  badgeView_->setGeometry(frame.translated(badgeOffset_));
}

void VNTButton::setBadgeOffset(QPoint offset) {
  badgeOffset_ = offset;
  if (badgeValue_ > 0) __layOutBadge();
}

void VNTButton::setBadgeIsWarning(bool warning) {
  if (warning == badgeIsWarning_) return;
  const int64_t value = badgeValue_;
  // The view learns its warning state only when it is created, so it has to be replaced. Going
  // through 0 also makes the second setBadgeValue see a change: with 5 it goes 5, 0, 5, and
  // without the 0 it would return early and build no new view.
  setBadgeValue(0);
  delete badgeView_.data();
  badgeIsWarning_ = warning;
  setBadgeValue(value);
}

void VNTButton::changeEvent(QEvent* event) {
  // leaveEvent does nothing while the button is disabled, so a highlight can outlast the pointer's
  // visit; it is dropped here for a button with a background colour.
  if (event->type() == QEvent::EnabledChange && isEnabled() && backgroundColor_.isValid()) {
    highlighted_ = false;
    update();
  }
  QAbstractButton::changeEvent(event);
}

void VNTButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (backgroundColor_.isValid()) p.fillRect(rect(), backgroundColor_);
  if (highlighted_) p.fillRect(rect(), QColor(0, 0, 0, 26));
  if (!shownImage_.isNull()) {
    // Centred by its logical size, while the source rectangle below is in pixels: a 40 by 40
    // pixmap with pixel ratio 2 covers 20 by 20.
    const QSizeF size = shownImage_.deviceIndependentSize();
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    // Set after the two fills, so only the image fades on a disabled button.
    if (!isEnabled()) p.setOpacity(0.4);
    p.drawPixmap(target, shownImage_, QRectF(shownImage_.rect()));
  }
}

void VNTButton::mousePressEvent(QMouseEvent* event) {
  // For styles 1 and 2 the base class never sees the press, so it emits no clicked signal and the
  // action is not sent twice. pressed_ then tells mouseReleaseEvent which of the two paths the
  // press took.
  if (!isEnabled() || (clickStyle_ != VNTButtonStyleHighlight && clickStyle_ != VNTButtonStyleImage)) {
    QAbstractButton::mousePressEvent(event);
    return;
  }
  pressed_ = true;
  if (clickStyle_ == VNTButtonStyleHighlight) highlighted_ = true;
  if (clickStyle_ == VNTButtonStyleImage) shownImage_ = clickedImage_;
  update();
  event->accept();
}

void VNTButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) {
    QAbstractButton::mouseReleaseEvent(event);
    return;
  }
  pressed_ = false;
  if (clickStyle_ == VNTButtonStyleHighlight) highlighted_ = false;
  if (clickStyle_ == VNTButtonStyleImage) shownImage_ = defaultImage_;
  update();
  event->accept();
  // Last, so that the action finds the button already back at its rest image or without its
  // highlight.
  sendAction();
}

void VNTButton::enterEvent(QEnterEvent* event) {
  if (isEnabled()) {
    switch (mouseOverStyle_) {
      case VNTButtonStyleHighlight: highlighted_ = true; break;
      case VNTButtonStyleImage: shownImage_ = mouseOverImage_; break;
      case VNTButtonStyleText: __setTitleTextColor(mouseOverTextColor_); break;
      default: break;
    }
    update();
  }
  QAbstractButton::enterEvent(event);
}

void VNTButton::leaveEvent(QEvent* event) {
  if (isEnabled()) {
    switch (mouseOverStyle_) {
      case VNTButtonStyleHighlight: highlighted_ = false; break;
      case VNTButtonStyleImage: shownImage_ = defaultImage_; break;
      case VNTButtonStyleText: __setTitleTextColor(textColor_); break;
      default: break;
    }
    update();
  }
  QAbstractButton::leaveEvent(event);
}

VNTDropTargetButton::VNTDropTargetButton(QWidget* parent) : VNTButton(parent) { setAcceptDrops(true); }

VNTDropTargetButton::~VNTDropTargetButton() { delegate = nullptr; }

void VNTDropTargetButton::dragEnterEvent(QDragEnterEvent* event) {
  if (delegate) delegate->dropTargetButtonDidReceiveDragEvent(*this);
  // Copy is reported whatever the source proposed, so the source has no reason to remove its
  // originals as after a move.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void VNTDropTargetButton::dropEvent(QDropEvent* event) {
  // Without URLs or a delegate the drop is still accepted, but nobody is told.
  if (event->mimeData()->hasUrls() && delegate) {
    delegate->dropTargetButtonDidReceiveFiles(*this, vnt_draggedFilePaths(event->mimeData()));
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace Vantrel
