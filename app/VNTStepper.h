#pragma once
// The view toolkit's stepper: two arrow buttons that move a whole number by
// its increment between a minimum and a maximum (both included). Every value
// it holds, set by code or stepped, is kept inside that range. `action` runs
// after each step the user makes. Main thread only.
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace Vantrel {

class VNTStepper : public QWidget {
 public:
  explicit VNTStepper(QWidget* parent = nullptr);

  int64_t integerValue() const { return value_; }
  void setIntegerValue(int64_t value);
  int64_t minValue() const { return min_; }
  int64_t maxValue() const { return max_; }
  // REQUIRES: min <= max. The value is moved into the new range.
  void setRange(int64_t min, int64_t max);
  void setIncrement(int64_t increment) { increment_ = increment; }

  std::function<void(VNTStepper& sender)> action;

  // What a click on the upper or lower arrow does.
  void stepUp();
  void stepDown();
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 private:
  void step(int64_t by);

  int64_t value_ = 0, min_ = 0, max_ = 100, increment_ = 1;
  QPointer<QToolButton> up_, down_;
};

}  // namespace Vantrel
