#pragma once
// The Transfers pane and the delegate interface through which it reports to
// the hub. Three sub-tabs (uploads 1, downloads 2, completed 3), each a table
// of transfer rows with a control panel below, under a sub-tab bar. The hub
// pushes the lists, the pause flag, the speeds and times left; what the user
// asks for goes back to the hub, or to the transfer itself for pausing,
// resuming and cancelling one transfer.
//
// Each table has its own row cache keyed by transfer identifier; a row leaves
// it when its transfer leaves that table's list, and transfers without an
// identifier get a new row on every update. A push that changes only progress
// keeps every row's cells and reloads no row; the selection follows the
// transfers, not the row numbers. Rows are dragged within their own table
// only: the drag data names the table and the transfers' identifiers.
// Main thread only; the delegate is unretained.
#include <QPointer>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/ViewController.h"
#include "app/views/TransferRow.h"
#include "app/views/TransfersControlPanelViewController.h"
#include "app/views/TransfersTabSelectorViewController.h"
#include "platform/desktop/Workspace.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/RowTable.h"

class QLabel;
class QStackedWidget;

namespace Vantrel {

class TransfersViewController;

class TransfersViewControllerDelegate : public DelegateTarget {
 public:
  using Transfer = std::shared_ptr<Platform::VNTTransfer>;
  virtual ~TransfersViewControllerDelegate() = default;
  virtual void transfersViewControllerDidClearCompleted(TransfersViewController&) = 0;
  virtual void transfersViewControllerDidPauseTransfers(TransfersViewController&, bool paused) = 0;
  virtual void transfersViewControllerRestartedUpload(TransfersViewController&, const Transfer&) = 0;
  virtual void transfersViewControllerRestartedDownload(TransfersViewController&, const Transfer&) = 0;
  virtual void transfersViewControllerMovedUploads(TransfersViewController&, const Platform::VNTTransferList& moved,
                                                  const Transfer& reference) = 0;
  virtual void transfersViewControllerMovedDownloads(TransfersViewController&, const Platform::VNTTransferList& moved,
                                                    const Transfer& reference) = 0;
  virtual bool transfersViewControllerEmailNeedsConfirmation() = 0;
  virtual bool transfersViewControllerLoading() = 0;
};

// The pane's columns, in order.
inline constexpr const char* kTransferColumns[] = {"type", "status", "name", "size"};
inline constexpr int kTransferRowHeight = 28;

class TransfersViewController : public ViewController,
                                public TransfersTabSelectorDelegate,
                                public TransfersControlPanelDelegate,
                                public TransferRowDelegate,
                                public Platform::RowTableDataSource {
 public:
  using Transfer = std::shared_ptr<Platform::VNTTransfer>;
  using List = Platform::VNTTransferList;
  // `sdk` gives the host for the resend link, `workspace` opens it and
  // completed transfers' folders; tables come from `env`.
  explicit TransfersViewController(const AppEnvironment& env, std::shared_ptr<Platform::VantrelSDK> sdk = nullptr,
                                   std::shared_ptr<Platform::Workspace> workspace = nullptr);
  ~TransfersViewController() override;
  void setServices(std::shared_ptr<Platform::VantrelSDK> sdk, std::shared_ptr<Platform::Workspace> workspace);

  Unretained<TransfersViewControllerDelegate> delegate;

  void setUploads(const List& transfers);
  void setDownloads(const List& transfers);
  void setCompleted(const List& transfers);
  void setTransfersPaused(bool paused);
  // Pushed about every 100 ms while transfers run: each replaces the last.
  void updateUploadThroughput(double kbps);
  void updateDownloadThroughput(double kbps);
  void updateUploadTimeRemaining(double seconds, bool valid);
  void updateDownloadTimeRemaining(double seconds, bool valid);
  // Switches to `subTab`; with an identifier selects that transfer's rows there.
  void showTab(int64_t subTab, const std::optional<std::string>& transfer);
  // Asks the delegate: 1 e-mail needs confirmation, 2 loading, 0 normal.
  void updateState();
  int64_t state() const { return state_; }

  // The actions of the resend button and the completed table's double click.
  void resendButtonClicked();
  void doubleClickTableView(int clickedRow);

  // The sub-tab's parts (1 to 3); loads the view.
  Platform::RowTable& tableView(int64_t subTab);
  TransfersControlPanelViewController& controlPanel(int64_t subTab);
  TransfersTabSelectorViewController& tabSelector() { return tabSelector_; }
  const std::vector<TransferRow*>& rows(int64_t subTab) const { return rows_[index(subTab)]; }
  QWidget* controlPanelHost(int64_t subTab) { return view(), panelHosts_[index(subTab)].data(); }
  QLabel* emailConfirmView() { return view(), emailConfirmView_.data(); }
  VNTButton* resendConfirmButton() { return view(), resendConfirmButton_.data(); }
  int64_t shownTabViewItem() const;
  // Rows cached for a sub-tab (those with an identifier).
  size_t cachedRows(int64_t subTab) const { return cache_[index(subTab)].size(); }

  // What the hub pushed last, as it pushed it.
  List uploads, downloads, completed;
  bool transfersPaused = false;
  double uploadThroughput = 0, downloadThroughput = 0;
  struct TimeRemaining {
    double seconds = 0;
    bool valid = false;
  };
  TimeRemaining uploadTimeRemaining, downloadTimeRemaining;

  // TransfersTabSelectorDelegate
  void transfersTabSelectorDidSelectTab(TransfersTabSelectorViewController&, int64_t tab) override;
  // TransfersControlPanelDelegate
  void transfersControlPanelDidPauseAll(TransfersControlPanelViewController&) override;
  void transfersControlPanelDidResumeAll(TransfersControlPanelViewController&) override;
  void transfersControlPanelDidClearAll(TransfersControlPanelViewController& panel) override;
  // TransferRowDelegate
  void transferRowDidCancel(TransferRow& row) override;
  void transferRowDidPause(TransferRow& row) override;
  void transferRowDidResume(TransferRow& row) override;
  void transferRowDidRetry(TransferRow& row) override;
  // RowTableDataSource
  int numberOfRows(Platform::RowTable& table) override;
  QWidget* viewForCell(Platform::RowTable& table, const std::string& column, int row) override;
  void selectionDidChange(Platform::RowTable& table) override;
  const void* rowIdentity(Platform::RowTable& table, int row) override;
  QByteArray dragDataForRows(Platform::RowTable& table, const std::vector<int>& rows) override;
  bool acceptDrop(Platform::RowTable& table, const QByteArray& data, int row) override;

 protected:
  QWidget* loadView() override;

 private:
  static size_t index(int64_t subTab) { return subTab == 1 ? 0 : subTab == 2 ? 1 : 2; }
  // The sub-tab of `table`, 0 for none of ours.
  int64_t subTabOf(const Platform::RowTable& table) const;
  List& listOf(int64_t subTab);
  void __setList(int64_t subTab, const List& transfers);
  // The rows for `transfers`; `changed` gets the positions of rows whose cells were replaced.
  std::vector<TransferRow*> __transferRowsFromTransfers(int64_t subTab, const List& transfers,
                                                        const std::vector<Transfer>& selected,
                                                        std::vector<int>& changed);
  void __forget(int64_t subTab, const Transfer& transfer);

  std::shared_ptr<Platform::VantrelSDK> sdk_;
  std::shared_ptr<Platform::Workspace> workspace_;
  TransfersTabSelectorViewController tabSelector_;
  std::array<TransfersControlPanelViewController, 3> panels_;
  const std::function<std::unique_ptr<Platform::RowTable>(std::vector<Platform::RowTable::Column>, int)> makeRowTable_;
  std::array<std::unique_ptr<Platform::RowTable>, 3> tables_;
  // Rows are declared after the tables, so they go first.
  std::array<std::map<std::string, std::unique_ptr<TransferRow>>, 3> cache_;
  std::array<std::vector<std::unique_ptr<TransferRow>>, 3> uncached_;
  std::array<std::vector<TransferRow*>, 3> rows_;
  std::array<QPointer<QWidget>, 3> panelHosts_;
  QPointer<QStackedWidget> tabView_;
  QPointer<QLabel> emailConfirmView_;
  QPointer<VNTButton> resendConfirmButton_;
  int64_t state_ = 0;
};

}  // namespace Vantrel
