#pragma once
// One line of a transfers table: the transfer it shows, the four cells it
// builds for it (type icon, status, file name, size with the row's buttons)
// and the cancel, pause or resume and retry buttons that show as the pointer
// moves over the row. Clicks go to the delegate; the row never acts on the
// transfer itself. setSelected and setShowCancelButton rebuild the cells when
// they change the value, so the table must reload the row to show them;
// setTransfer does too unless only the percentage changed, which it writes
// into the shown status cell; setDarkBackground repaints the cells it has
// (asking for a cell sets it, which must not replace cells already handed out).
// Main thread only; the delegate is unretained.
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>

#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/VNTView.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/RowTable.h"

class QLabel;

namespace Vantrel {

class TransferRow;

class TransferRowDelegate : public DelegateTarget {
 public:
  virtual ~TransferRowDelegate() = default;
  virtual void transferRowDidCancel(TransferRow& row) = 0;
  virtual void transferRowDidPause(TransferRow& row) = 0;
  virtual void transferRowDidResume(TransferRow& row) = 0;
  virtual void transferRowDidRetry(TransferRow& row) = 0;
};

enum TransferTypeCode : int { kTransferTypeUpload = 1, kTransferTypeDownload = 2, kTransferTypeAutoRevision = 5 };
enum TransferStatusCode : int {
  kTransferStatusQueued = 1,
  kTransferStatusInProgress = 2,
  kTransferStatusCompleted = 3,
  kTransferStatusError = 4,
};

class TransferRow : public VNTMouseTrackingOwner {
 public:
  using Transfer = std::shared_ptr<Platform::VNTTransfer>;
  // Throws std::logic_error ("Invalid tableView: ...") unless `table` has four columns.
  TransferRow(Transfer transfer, Platform::RowTable& table, bool selected);
  ~TransferRow() override;
  TransferRow(const TransferRow&) = delete;
  TransferRow& operator=(const TransferRow&) = delete;

  // Codes and texts as the cells show them.
  static int typeCode(const Platform::VNTTransfer& t);
  static int statusCode(const Platform::VNTTransfer& t);
  static bool isInProgress(const Platform::VNTTransfer& t);
  // "42%": the fraction (clamped to 0..1) in whole percent.
  static QString percentText(double fraction);
  // The byte count's text (counts beyond the signed 64-bit range clamp).
  static QString sizeText(uint64_t bytes);

  const Transfer& transfer() const { return transfer_; }
  void setTransfer(Transfer transfer);
  Platform::RowTable& tableView() const { return *table_; }
  bool selected() const { return selected_; }
  void setSelected(bool v);
  bool darkBackground() const { return darkBackground_; }
  void setDarkBackground(bool v);
  bool showCancelButton() const { return showCancelButton_; }
  void setShowCancelButton(bool v);
  bool showPauseResumeButton() const { return showPauseResumeButton_; }
  // Takes effect when the pointer next enters or leaves, or at the next rebuild.
  void setShowPauseResumeButton(bool v) { showPauseResumeButton_ = v; }
  bool mousedOver() const { return mousedOver_; }

  VNTView* typeView() const { return typeView_; }
  VNTView* statusView() const { return statusView_; }
  VNTView* nameView() const { return nameView_; }
  VNTView* sizeView() const { return sizeView_; }
  VNTButton* cancelButton() const { return cancelButton_; }
  VNTButton* pauseResumeButton() const { return pauseResumeButton_; }
  VNTButton* retryButton() const { return retryButton_; }
  QLabel* sizeLabel() const { return sizeLabel_; }
  // The images the icon cells show (empty: the status is a text).
  const QString& typeImageName() const { return typeImageName_; }
  const QString& statusImageName() const { return statusImageName_; }
  QLabel* statusLabel() const { return statusLabel_; }
  QLabel* nameLabel() const { return nameLabel_; }

  Unretained<TransferRowDelegate> delegate;

  // VNTMouseTrackingOwner
  void mouseEntered(QWidget&) override;
  void mouseExited(QWidget&) override;
  void mouseMoved(QWidget&, QPoint) override {}

 private:
  void __createViews();
  VNTView* __trackedViewWithFrame(QRect frame);
  QLabel* __iconInCell(VNTView* cell, const QString& name);
  void __showButtons(bool inside);
  void __releaseViews();
  // What the cells show of the transfer, apart from the percentage.
  struct Look {
    int type = 0, status = 0;
    bool inProgress = false, paused = false;
    std::optional<std::string> error;
    std::string fileURL;
    uint64_t size = 0;
    bool operator==(const Look&) const = default;
  };
  static Look lookOf(const Platform::VNTTransfer& t);
  Look look_;

  Transfer transfer_;
  Platform::RowTable* table_;
  bool selected_ = false;
  bool darkBackground_ = false;
  bool showPauseResumeButton_ = true;
  bool showCancelButton_ = false;
  bool mousedOver_ = false;
  QPointer<VNTView> typeView_, statusView_, nameView_, sizeView_;
  QPointer<VNTButton> cancelButton_, pauseResumeButton_, retryButton_;
  QPointer<QLabel> sizeLabel_, statusLabel_, nameLabel_;
  QString typeImageName_, statusImageName_;
};

}  // namespace Vantrel
