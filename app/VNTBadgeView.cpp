/*
 * Paints a count badge and a level meter, and steps an image label through frames. The badge's
 * setters refresh its cached ellipse and triangle state, which paintEvent() only reads. The meter
 * and the animation each advance on a repeating scheduler timer whose callback captures the
 * object, so their destructors must invalidate it.
 */
#include "app/VNTBadgeView.h"

#include <QLabel>
#include <QPainter>

#include <cmath>
#include <limits>

#include "app/AppFlavor.h"
#include "app/Images.h"

namespace Vantrel {

template <class T>
T vnt_roundedClamped(double value) {
  if (std::isnan(value)) return 0;
  const double v = std::trunc(value + 0.5);
  // Compared in double: the largest T may not be exact, so stay strictly below 2^(bits).
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  // For int64_t this rounds up to 2^63, one more than the type can hold. The test against it must
  // therefore be >=, or a value of exactly 2^63 would reach the cast.
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}
// The template body is visible only here, so a further type used elsewhere needs its own
// instantiation to link.
template int vnt_roundedClamped<int>(double);
template int64_t vnt_roundedClamped<int64_t>(double);

namespace {
inline constexpr int kEllipseHeight = 16;
inline constexpr auto kSmoothingPeriod = std::chrono::milliseconds(30);
inline constexpr double kSmoothing = 0.05;
inline constexpr auto kAnimationStep = std::chrono::milliseconds(16);
}  // namespace

VNTBadgeView::VNTBadgeView(QWidget* parent) : QWidget(parent), color_(AppFlavor::badgeColor()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  ellipseRect_ = __ellipseFrame();
}

VNTBadgeView::VNTBadgeView(QRect frame, QWidget* parent) : VNTBadgeView(parent) {
  setGeometry(frame);
  // Qt defers the resize event of a hidden widget until it is shown, so the ellipse is recomputed
  // here for the new height.
  ellipseRect_ = __ellipseFrame();
}

void VNTBadgeView::setBadgeValue(int64_t value) {
  const bool changed = value != badgeValue_;
  badgeValue_ = value;
  ellipseRect_ = __ellipseFrame();
  if (changed) __updateLayer();
  update();
}

void VNTBadgeView::setColor(const QColor& color) {
  color_ = color;
  update();
}

void VNTBadgeView::setIsWarning(bool warning) {
  isWarning_ = warning;
  __updateLayer();
  update();
}

QString VNTBadgeView::badgeText() const {
  return badgeValue_ > 99 ? QStringLiteral("99+") : QString::number(badgeValue_);
}

QRect VNTBadgeView::__ellipseFrame() const {
  // One, two and three characters need more room each time: 7 gives 16, 42 gives 21, and 150,
  // drawn as "99+", gives 26. In a view 20 high the ellipse starts at y = 2.
  const int width = badgeValue_ < 10 ? 16 : badgeValue_ < 100 ? 21 : 26;
  return QRect(0, (height() - kEllipseHeight) / 2, width, kEllipseHeight);
}

void VNTBadgeView::__updateLayer() { showsTriangle_ = isWarning_ && badgeValue_ > 0; }

void VNTBadgeView::resizeEvent(QResizeEvent*) { ellipseRect_ = __ellipseFrame(); }

void VNTBadgeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (showsTriangle_) {
    p.drawPixmap(rect(), vnt_imageNamed("warning_triangle"));
    return;
  }
  // A negative count draws nothing, and neither does a warning badge whose value is zero or less.
  // A plain badge at zero does draw its "0".
  if (badgeValue_ < 0 || isWarning_) return;
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(ellipseRect_);
  QFont font(QStringLiteral("Muli"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(ellipseRect_.translated(badgeValue_ >= 100 ? 1 : 0, 0), Qt::AlignCenter, badgeText());
}

VNTLevelView::VNTLevelView(std::shared_ptr<Platform::Scheduler> scheduler, QWidget* parent) : QWidget(parent) {
  smoothingTimer_ = scheduler->scheduleTimer(kSmoothingPeriod, true, [this] { __smoothingTimer(); });
}

VNTLevelView::~VNTLevelView() { smoothingTimer_->invalidate(); }

void VNTLevelView::__smoothingTimer() {
  const double s = smoothedValue;
  const double t = static_cast<double>(integerValue);
  // Each tick closes 5% of the remaining gap: from 0 towards 1000 the value goes 50, 97.5, then
  // about 142.6, and half the gap takes roughly 14 ticks or 0.4 s. A lower target is taken over in
  // one step.
  smoothedValue = t > s ? s + (t - s) * kSmoothing : t;
  // The bar is drawn from the rounded value, so a change that rounds to the same number needs no
  // repaint.
  if (vnt_roundedClamped<int64_t>(smoothedValue) != vnt_roundedClamped<int64_t>(s)) update();
}

double VNTLevelView::fillFraction() const {
  const double range = maxValue - minValue;
  if (range == 0 || std::isnan(range)) return 0;
  return (static_cast<double>(vnt_roundedClamped<int64_t>(smoothedValue)) - minValue) / range;
}

QRectF VNTLevelView::barRect(QRectF r) const {
  QRectF bar = r.adjusted(barInset, barInset, -barInset, -barInset);
  bar.setWidth(fillFraction() * r.width());
  return bar;
}

void VNTLevelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = rect();
  p.fillRect(r, backgroundColor);
  if (borderWidth > 0) {
    // A pen straddles the line it draws, so moving in by half its width keeps the whole border
    // inside the view.
    const double inset = borderWidth / 2;
    p.setPen(QPen(borderColor, borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(inset, inset, -inset, -inset));
  }
  const QRectF bar = barRect(r);
  if (bar.width() > 0) p.fillRect(bar, barColor);
}

VNTAnimation::VNTAnimation(std::chrono::milliseconds duration, QEasingCurve curve,
                           std::shared_ptr<Platform::Scheduler> scheduler)
    : duration_(duration), curve_(std::move(curve)), scheduler_(std::move(scheduler)) {}

VNTAnimation::~VNTAnimation() { stopAnimation(); }

void VNTAnimation::startAnimation() {
  // Stops the earlier timer first, so a restart never leaves two timers driving the same progress.
  stopAnimation();
  start_ = scheduler_->now();
  setCurrentProgress(0);
  timer_ = scheduler_->scheduleTimer(kAnimationStep, true, [this] {
    // Progress follows elapsed time, not the number of ticks, so late ticks skip frames and do not
    // lengthen the run. A duration of zero finishes on the first tick.
    const double elapsed = std::chrono::duration<double>(scheduler_->now() - start_).count();
    const double total = std::chrono::duration<double>(duration_).count();
    const double linear = total > 0 ? std::min(1.0, elapsed / total) : 1.0;
    setCurrentProgress(static_cast<float>(curve_.valueForProgress(linear)));
    if (linear >= 1.0) stopAnimation();
  });
}

void VNTAnimation::stopAnimation() {
  if (timer_) timer_->invalidate();
  timer_ = nullptr;
}

void VNTAnimation::setCurrentProgress(float progress) {
  progress_ = progress;
  const int64_t n = static_cast<int64_t>(animationImages.size());
  if (n == 0) return;
  // Truncated, and kept inside the frames whatever the progress.
  int64_t i = 0;
  // With 4 frames, progress 0.5 gives frame 2 and 0.99 gives frame 3, while 1.0 reaches 4 and
  // wraps to frame 0. Easing curves can overshoot the range at either end, and the tests below
  // catch that; a NaN fails both and gives frame 0.
  const float raw = static_cast<float>(n) * progress;
  if (raw >= static_cast<float>(n)) {
    i = n;
  } else if (raw > 0) {
    i = static_cast<int64_t>(raw);
  }
  if (i == n) i = 0;
  if (i == currentFrame_) return;
  if (animationImageView) animationImageView->setPixmap(animationImages[static_cast<size_t>(i)]);
  currentFrame_ = i;
}

}  // namespace Vantrel
