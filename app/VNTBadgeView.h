#pragma once
// Self-drawing pieces of the view toolkit. Main thread only.
//
// VNTBadgeView: a count badge (a filled ellipse with a white number, "99+"
// above 99) or, as a warning badge with a positive value, a warning triangle.
// VNTLevelView: a horizontal level meter that rises smoothly towards its value
// and falls at once. VNTAnimation: steps an image label through frames as its
// progress runs from 0 to 1.
#include <QColor>
#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Scheduler.h"

class QLabel;

namespace Vantrel {

// `value` rounded half up (adding 0.5 and truncating), clamped to the range of
// T so that no out-of-range or not-a-number value is cast.
template <class T>
T vnt_roundedClamped(double value);

class VNTBadgeView : public QWidget {
 public:
  explicit VNTBadgeView(QWidget* parent = nullptr);
  VNTBadgeView(QRect frame, QWidget* parent);

  int64_t badgeValue() const { return badgeValue_; }
  void setBadgeValue(int64_t value);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool isWarning() const { return isWarning_; }
  void setIsWarning(bool warning);
  // The ellipse for the current value: 16, 21 or 26 wide, 16 high, centred vertically.
  QRect ellipseRect() const { return ellipseRect_; }
  // The text drawn: "99+" above 99, else the value.
  QString badgeText() const;
  // Whether the warning triangle is shown in place of the ellipse.
  bool showsWarningTriangle() const { return showsTriangle_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QRect __ellipseFrame() const;
  void __updateLayer();

  int64_t badgeValue_ = 0;
  bool isWarning_ = false;
  bool showsTriangle_ = false;
  QColor color_;
  QRect ellipseRect_;
};

class VNTLevelView : public QWidget {
 public:
  // The meter moves on `scheduler`'s timer (every 30 ms) while it exists.
  explicit VNTLevelView(std::shared_ptr<Platform::Scheduler> scheduler, QWidget* parent = nullptr);
  ~VNTLevelView() override;

  double minValue = 0;
  double maxValue = 1000;  // a range of zero width draws an empty bar
  int64_t integerValue = 0;
  double smoothedValue = 0;
  QColor barColor = QColor(0, 0, 255);
  QColor backgroundColor = QColor(Qt::transparent);
  QColor borderColor = QColor(128, 128, 128);
  double borderWidth = 2;
  double barInset = 2;

  // The bar's fill fraction for the displayed value.
  double fillFraction() const;
  // The bar's rectangle inside `r`.
  QRectF barRect(QRectF r) const;
  void __smoothingTimer();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::shared_ptr<Platform::Timer> smoothingTimer_;
};

class VNTAnimation {
 public:
  VNTAnimation(std::chrono::milliseconds duration, QEasingCurve curve,
               std::shared_ptr<Platform::Scheduler> scheduler);
  ~VNTAnimation();
  VNTAnimation(const VNTAnimation&) = delete;
  VNTAnimation& operator=(const VNTAnimation&) = delete;

  std::vector<QPixmap> animationImages;
  QPointer<QLabel> animationImageView;
  int64_t currentFrame() const { return currentFrame_; }

  // Runs once from progress 0 to 1 over the duration (restarts when running).
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_ != nullptr; }
  // Shows the frame for `progress` (0 to 1; the end shows the first frame).
  void setCurrentProgress(float progress);
  float currentProgress() const { return progress_; }

 private:
  std::chrono::milliseconds duration_;
  QEasingCurve curve_;
  std::shared_ptr<Platform::Scheduler> scheduler_;
  std::shared_ptr<Platform::Timer> timer_;
  Platform::TimePoint start_;
  float progress_ = 0;
  int64_t currentFrame_ = 0;
};

}  // namespace Vantrel
