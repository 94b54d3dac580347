#pragma once
// The strip under each transfers table. For uploads and downloads (active
// transfers mode) it shows a pause-all or resume-all button and the queue's
// speed and time left; for completed transfers a clear-completed button. It
// keeps what the pane passes in and reports its buttons to its delegate; a
// click changes nothing here (the new pause flag comes back from the pane).
// Main thread only; the delegate is unretained.
#include <QPointer>
#include <QString>

#include <cstdint>
#include <stdexcept>

#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/ViewController.h"

class QLabel;

namespace Vantrel {

class TransfersControlPanelViewController;

class TransfersControlPanelDelegate : public DelegateTarget {
 public:
  virtual ~TransfersControlPanelDelegate() = default;
  virtual void transfersControlPanelDidPauseAll(TransfersControlPanelViewController& panel) = 0;
  virtual void transfersControlPanelDidResumeAll(TransfersControlPanelViewController& panel) = 0;
  virtual void transfersControlPanelDidClearAll(TransfersControlPanelViewController& panel) = 0;
};

inline constexpr int kTransfersControlPanelHeight = 34;

class TransfersControlPanelViewController : public ViewController {
 public:
  ~TransfersControlPanelViewController() override;

  // The label's parts: the speed (kilobits per second) and the time left
  // (seconds, 0 unknown); "---" for an unknown, negative or not-a-number value.
  static QString speedText(double kbps);
  static QString timeText(uint64_t seconds);
  static QString labelText(double kbps, uint64_t seconds);

  bool activeTransfersMode() const { return activeTransfersMode_; }
  void setActiveTransfersMode(bool active);
  bool transfersPaused() const { return transfersPaused_; }
  // Swaps the pause-all button's images.
  void setTransfersPaused(bool paused);
  double transferSpeed() const { return transferSpeed_; }
  void setTransferSpeed(double kbps);
  uint64_t secondsLeft() const { return secondsLeft_; }
  void setSecondsLeft(uint64_t seconds);
  // Only in completed mode: throws std::logic_error ("Wrong mode: ...") in
  // active transfers mode and changes nothing.
  void showClearCompletedButton(bool show);

  Unretained<TransfersControlPanelDelegate> delegate;

  // The buttons' actions.
  void pauseResumeAll();
  void clearCompleted();

  QLabel* speedTimeLeftLabel() { return view(), label_.data(); }
  VNTButton* pauseResumeAllButton() { return view(), pauseResumeAllButton_.data(); }
  VNTButton* clearCompletedButton() { return view(), clearCompletedButton_.data(); }

 protected:
  QWidget* loadView() override;

 private:
  void __setBytesTimeLeftLabel();
  void __setPauseResumeAllButton();
  void __applyMode();

  bool activeTransfersMode_ = false;
  bool transfersPaused_ = false;
  double transferSpeed_ = 0;
  uint64_t secondsLeft_ = 0;
  bool valuesArrived_ = false;  // until then the label keeps its first text
  QPointer<QLabel> label_;
  QPointer<VNTButton> pauseResumeAllButton_, clearCompletedButton_;
};

}  // namespace Vantrel
