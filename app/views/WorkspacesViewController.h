#pragma once
// The Workspaces pane and the delegate interface through which it reports to
// the hub. The user's workspaces, in the order the hub passes them, grouped
// under date headers (TODAY, YESTERDAY, THIS WEEK, LAST WEEK, EARLIER): each
// group's header stands before its first workspace, every further workspace
// follows a separator, and the list ends with a separator. Each workspace is
// a cell (WorkspaceCellViewController) that opens it in the browser when
// clicked and takes dropped files.
//
// The groups' bounds are calendar days in the pane's time zone (weeks start on
// Sunday, whatever the locale), taken from the scheduler's clock at every
// update and again at each local midnight, when the rows are regrouped.
//
// States: 0 the list, 1 the user's e-mail address needs confirmation,
// 2 loading, 3 no workspaces (a picture with create and learn buttons).
// Main thread only; the delegate is unretained.
#include <QPointer>
#include <QTimeZone>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/RowViewController.h"
#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/VNTView.h"
#include "app/ViewController.h"
#include "app/views/WorkspaceCellViewController.h"
#include "platform/desktop/Workspace.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/RowTable.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel {

class WorkspacesViewController;

class WorkspacesViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~WorkspacesViewControllerDelegate() = default;
  virtual void workspaceViewControllerHadCellClicked(WorkspacesViewController&) = 0;
  virtual void workspaceViewControllerDidReceiveFiles(WorkspacesViewController&, const std::vector<std::string>& paths,
                                                      const Platform::VNTWorkspace& workspace) = 0;
  virtual void workspaceViewControllerCreateWorkspaceClicked() = 0;
  virtual bool workspaceViewControllerEmailNeedsConfirmation() = 0;
  virtual bool workspaceViewControllerLoading() = 0;
};

// Where the learn button leads, below the maker's web site: the setting
// kWebSiteDefaultsKey in the application's user defaults, else kDefaultWebSite.
inline constexpr const char* kLearnWorkspacesPath = "/learn-workspaces/";
inline constexpr const char* kWebSiteDefaultsKey = "VNTUserDefaultsKeyWebSite";
inline constexpr const char* kDefaultWebSite = "https://www.vantrel.io";

class WorkspacesViewController : public ViewController,
                                 public WorkspaceCellViewControllerDelegate,
                                 public Platform::RowTableDataSource {
 public:
  // The groups' start of day, yesterday, this week and last week.
  struct DateBounds {
    Platform::TimePoint today, yesterday, thisWeek, lastWeek;
  };
  // The bounds at `now` in `zone`: starts of calendar days, weeks from Sunday.
  static DateBounds dateBounds(Platform::TimePoint now, const QTimeZone& zone);

  // The table comes from `env`.
  explicit WorkspacesViewController(const AppEnvironment& env) : makeRowTable_(env.makeRowTable) {}
  ~WorkspacesViewController() override;
  // `sdk` gives the host of the resend link, `desktop` opens the links and
  // the cells' workspaces, `scheduler` gives the time and the midnight timer;
  // `webSite` is the maker's site ("https://host") the learn link lies below.
  void setServices(std::shared_ptr<Platform::VantrelSDK> sdk, std::shared_ptr<Platform::Workspace> desktop,
                   std::shared_ptr<Platform::Scheduler> scheduler, std::string webSite);
  // The calendar's time zone; unset, the system's as it is at each update.
  void setTimeZone(const QTimeZone& zone) { timeZone_ = zone; }

  Unretained<WorkspacesViewControllerDelegate> delegate;

  // Rebuilds the rows from `workspaces` (null entries are left out).
  void updateWorkspaces(Platform::VNTWorkspaceList workspaces);
  // Asks the delegate: 1 e-mail needs confirmation, 2 loading, 3 no workspaces, 0 the list.
  void updateState();
  int64_t state() const { return state_; }

  // What the hub pushed last, as it pushed it.
  const Platform::VNTWorkspaceList& workspaces() const { return workspaceList_; }
  const DateBounds& bounds() const { return bounds_; }

  // The rows in table order: dividers, separators and cells.
  const std::vector<ViewController*>& rows() const { return rows_; }
  ListDividerViewController& divider(uint64_t type) { return *dividers_.at(size_t(type - 1)); }
  Platform::RowTable& tableView() { return view(), *table_; }
  VNTButton* createWorkspaceButton() { return view(), createWorkspaceButton_.data(); }
  VNTButton* learnButton() { return view(), learnButton_.data(); }
  VNTButton* resendConfirmButton() { return view(), resendConfirmButton_.data(); }
  VNTView* paneView() { return dynamic_cast<VNTView*>(view()); }

  // Button actions.
  void createWorkspaceButtonClicked();
  void learnButtonClicked();
  void resendButtonClicked();

  // RowTableDataSource
  int numberOfRows(Platform::RowTable& table) override;
  QWidget* viewForCell(Platform::RowTable& table, const std::string& column, int row) override;
  int heightOfRow(Platform::RowTable& table, int row) override;
  bool shouldSelectRow(Platform::RowTable&, int) override { return false; }
  // The height of row `row`: 34 a divider, 6 a separator, 111 a cell, 1 past the end.
  int heightOfRow(int row) const;

  // WorkspaceCellViewControllerDelegate
  void workspaceCellViewControllerWasClicked(WorkspaceCellViewController& cell) override;
  void workspaceCellViewControllerDidReceiveFiles(WorkspaceCellViewController& cell,
                                                  const std::vector<std::string>& paths) override;

 protected:
  QWidget* loadView() override;

 private:
  void __rebuildRows();
  void __scheduleMidnight();
  Platform::TimePoint __now() const;

  std::shared_ptr<Platform::VantrelSDK> sdk_;
  std::shared_ptr<Platform::Workspace> desktop_;
  std::shared_ptr<Platform::Scheduler> scheduler_;
  std::string webSite_;
  std::optional<QTimeZone> timeZone_;
  QTimeZone __timeZone() const { return timeZone_.value_or(QTimeZone::systemTimeZone()); }
  std::shared_ptr<Platform::Timer> midnight_;

  Platform::VNTWorkspaceList workspaceList_;
  DateBounds bounds_;
  std::array<std::unique_ptr<ListDividerViewController>, 5> dividers_;
  std::vector<std::unique_ptr<ListSeparatorViewController>> separators_;
  std::vector<std::unique_ptr<WorkspaceCellViewController>> cells_;
  std::vector<ViewController*> rows_;
  // Declared after the rows, so it goes first and hands their views back to them.
  const std::function<std::unique_ptr<Platform::RowTable>(std::vector<Platform::RowTable::Column>, int)> makeRowTable_;
  std::unique_ptr<Platform::RowTable> table_;
  QPointer<VNTButton> createWorkspaceButton_, learnButton_, resendConfirmButton_;
  int64_t state_ = 0;
  bool stateApplied_ = false;  // the first updateState always applies
};

}  // namespace Vantrel
