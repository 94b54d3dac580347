/*
 * Two stacked arrow buttons move an integer within a range, and both go through step, which runs
 * the action. Setting the value or the range from code clamps the value but runs no action.
 */
#include "app/VNTStepper.h"

#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace Vantrel {

VNTStepper::VNTStepper(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  up_ = new QToolButton(this);
  up_->setObjectName("stepUp");
  up_->setArrowType(Qt::UpArrow);
  down_ = new QToolButton(this);
  down_->setObjectName("stepDown");
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up_.data(), down_.data()}) {
    b->setFixedSize(15, 11);
    b->setAutoRaise(true);
    // A held arrow keeps emitting clicked, so the action runs for each repeat.
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(b);
  }
  connect(up_, &QToolButton::clicked, this, [this] { stepUp(); });
  connect(down_, &QToolButton::clicked, this, [this] { stepDown(); });
  setFixedSize(15, 22);
}

void VNTStepper::setIntegerValue(int64_t value) { value_ = std::clamp(value, min_, max_); }

void VNTStepper::setRange(int64_t min, int64_t max) {
  min_ = min;
  max_ = max;
  // Needs min <= max, as std::clamp is undefined otherwise.
  value_ = std::clamp(value_, min_, max_);
}

void VNTStepper::stepUp() { step(increment_); }
void VNTStepper::stepDown() { step(-increment_); }

void VNTStepper::step(int64_t by) {
  if (!isEnabled()) return;
  // Saturating: a step never wraps past the ends of the range.
  int64_t next = value_;
  // Compares before adding, so the sum can't overflow: at 9 with max 10 and a step of 3, 9 > 7
  // gives 10.
  if (by > 0) next = value_ > max_ - by ? max_ : value_ + by;
  if (by < 0) next = value_ < min_ - by ? min_ : value_ + by;
  value_ = std::clamp(next, min_, max_);
  // Runs even when the value was already at its limit.
  if (action) action(*this);
}

}  // namespace Vantrel
