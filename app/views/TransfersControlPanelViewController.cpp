/*
 * Builds the label and both buttons in one row, then shows the set that belongs to the current
 * mode. Each setter stores its value first and touches the widgets only if they exist, so values
 * may arrive before the view is loaded; loadView applies them once everything is built. The label
 * text comes from speedText and timeText, joined by labelText. Clicks go through pauseResumeAll
 * and clearCompleted to the delegate and leave the stored state as it is.
 */
#include "app/views/TransfersControlPanelViewController.h"

#include <QHBoxLayout>
#include <QLabel>

#include <cmath>
#include <limits>

#include "app/Images.h"
#include "app/Localized.h"
#include "app/VNTView.h"

namespace Vantrel {
namespace {

inline constexpr QColor kPanelBackground(233, 233, 233);
inline constexpr QColor kControlPanelGrey(151, 151, 151);
inline constexpr const char* kWrongMode =
    "Wrong mode: The control panel must not be in active transfers mode to show the 'Clear Completed' button. Set "
    "activeTransfersMode to NO.";

// Truncated toward zero, clamped to the 64-bit range (speeds beyond it are not real).
int64_t truncatedClamped(double v) {
  // The limit lies just below 2^63 (about 9.223e18), because converting a double outside the
  // target range is undefined. The lower end needs no check here: speedText passes only values of
  // 1000 and more.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

}  // namespace

// Steps up a unit at each factor of 1000, and only the kbps form keeps decimals: 850.5 gives
// "850.5 kbps", 2999 gives "2 Mbps" and 1000000 gives "1 Gbps".
QString TransfersControlPanelViewController::speedText(double s) {
  if (!(s > 0)) return "---";  // zero, negative or not a number
  if (s < 1000) return QString::number(s, 'g', QLocale::FloatingPointShortest) + " kbps";
  if (s < 1000000) return QString("%1 Mbps").arg(truncatedClamped(s) / 1000);
  return QString("%1 Gbps").arg(truncatedClamped(s) / 1000000);
}

// Minutes and hours are rounded down: 150 seconds give "2 Minutes", 7199 still "1 Hour" and 7200
// "2 Hours". The number is put in after the lookup, so a translation can place %i where its
// grammar wants it.
QString TransfersControlPanelViewController::timeText(uint64_t t) {
  if (t == 0) return "---";
  if (t <= 59) return localized("Less than a minute");
  if (t <= 119) return localized("1 Minute");
  if (t <= 3599) return localized("%i Minutes").replace("%i", QString::number(t / 60));
  if (t <= 7199) return localized("1 Hour");
  return localized("%i Hours").replace("%i", QString::number(t / 3600));
}

QString TransfersControlPanelViewController::labelText(double kbps, uint64_t seconds) {
  return QString("%1 | %2").arg(speedText(kbps), timeText(seconds));
}

TransfersControlPanelViewController::~TransfersControlPanelViewController() { delegate = nullptr; }

QWidget* TransfersControlPanelViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("TransfersControlPanel");
  view->setFixedHeight(kTransfersControlPanelHeight);
  view->setBackgroundColor(kPanelBackground);
  view->setBorderColor(kControlPanelGrey);
  view->setBorderCornerRadius(0);
  view->setBorderWidth(1);
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(12, 0, 10, 0);
  label_ = new QLabel("--- | ---", view);
  QFont font(QStringLiteral("Muli"));
  font.setPixelSize(11);
  label_->setFont(font);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, kControlPanelGrey);
  label_->setPalette(pal);
  pauseResumeAllButton_ = new VNTButton(view);
  pauseResumeAllButton_->setFixedSize(84, 20);
  pauseResumeAllButton_->action = [this](VNTButton&) { pauseResumeAll(); };
  clearCompletedButton_ = new VNTButton(view);
  clearCompletedButton_->setFixedSize(110, 20);
  const QPixmap clearHover = vnt_imageNamed("queue_button_clear_completed_active");
  clearCompletedButton_->setDefaultImage(vnt_imageNamed("queue_button_clear_completed_inactive"));
  clearCompletedButton_->setMouseOverImage(clearHover);
  clearCompletedButton_->setClickedImage(clearHover);
  clearCompletedButton_->action = [this](VNTButton&) { clearCompleted(); };
  layout->addWidget(label_, 1);
  layout->addWidget(pauseResumeAllButton_);
  layout->addWidget(clearCompletedButton_);
  __applyMode();
  __setPauseResumeAllButton();
  if (valuesArrived_) __setBytesTimeLeftLabel();
  return view;
}

// label_ stands for all three widgets here, as loadView creates them together before its first
// call.
void TransfersControlPanelViewController::__applyMode() {
  if (!label_) return;
  label_->setVisible(activeTransfersMode_);
  pauseResumeAllButton_->setVisible(activeTransfersMode_);
  clearCompletedButton_->setVisible(!activeTransfersMode_);
}

void TransfersControlPanelViewController::setActiveTransfersMode(bool active) {
  activeTransfersMode_ = active;
  __applyMode();
}

void TransfersControlPanelViewController::setTransfersPaused(bool paused) {
  transfersPaused_ = paused;
  __setPauseResumeAllButton();
}

void TransfersControlPanelViewController::setTransferSpeed(double kbps) {
  transferSpeed_ = kbps;
  __setBytesTimeLeftLabel();
}

void TransfersControlPanelViewController::setSecondsLeft(uint64_t seconds) {
  secondsLeft_ = seconds;
  __setBytesTimeLeftLabel();
}

// The mode is checked before the accessor loads the view, so a refused call has no effect at all.
// The choice made here is not stored: the next setActiveTransfersMode(false) shows the button
// again.
void TransfersControlPanelViewController::showClearCompletedButton(bool show) {
  if (activeTransfersMode_) throw std::logic_error(kWrongMode);
  if (clearCompletedButton()) clearCompletedButton_->setVisible(show);
}

void TransfersControlPanelViewController::__setBytesTimeLeftLabel() {
  // Set even while there is no label, so that loadView knows to replace the first text with the
  // stored values.
  valuesArrived_ = true;
  if (label_) label_->setText(labelText(transferSpeed_, secondsLeft_));
}

void TransfersControlPanelViewController::__setPauseResumeAllButton() {
  if (!pauseResumeAllButton_) return;
  const QPixmap rest = vnt_imageNamed(transfersPaused_ ? "queue_button_resumeall_active" : "queue_button_pauseall_inactive");
  const QPixmap active = vnt_imageNamed(transfersPaused_ ? "queue_button_resumeall_active" : "queue_button_pauseall_active");
  pauseResumeAllButton_->setDefaultImage(rest);
  pauseResumeAllButton_->setMouseOverImage(active);
  pauseResumeAllButton_->setClickedImage(active);
}

// The stored flag decides what a click asks for. It changes only in setTransfersPaused, so a
// second click before the owner answers sends the same request again.
void TransfersControlPanelViewController::pauseResumeAll() {
  if (!delegate) return;
  if (transfersPaused_)
    delegate->transfersControlPanelDidResumeAll(*this);
  else
    delegate->transfersControlPanelDidPauseAll(*this);
}

void TransfersControlPanelViewController::clearCompleted() {
  if (delegate) delegate->transfersControlPanelDidClearAll(*this);
}

}  // namespace Vantrel
