#pragma once
// One row of the workspaces list: the workspace's name, when it was last
// updated, the owner's round picture and a row of the other members' pictures
// with their names as tool tips. The cell follows the workspace's member list
// and each member's picture, so pictures show up as the SDK loads them. A
// click opens the workspace in the browser (through the URL gate) and tells
// the delegate; files dropped on the cell go to the delegate.
//
// The cell observes "avatar" of exactly the users it keeps in
// workspaceUsers(), and stops observing those (and "workspaceUsers" of its
// workspace) when it goes. Main thread only; the delegate is unretained.
#include <QPointer>
#include <QTimeZone>

#include <memory>
#include <string>
#include <vector>

#include "app/RowViewController.h"
#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/VNTView.h"
#include "app/views/VNTAvatarListView.h"
#include "platform/desktop/Workspace.h"
#include "platform/sdk/VantrelSDK.h"

class QLabel;

namespace Vantrel {

inline constexpr int kWorkspaceCellRowHeight = 111;
// The labels' colour while the pointer is not over the cell.
inline constexpr QColor kWorkspaceCellTextColor(88, 88, 91);

class WorkspaceCellViewController;

class WorkspaceCellViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~WorkspaceCellViewControllerDelegate() = default;
  virtual void workspaceCellViewControllerWasClicked(WorkspaceCellViewController& cell) = 0;
  virtual void workspaceCellViewControllerDidReceiveFiles(WorkspaceCellViewController& cell,
                                                          const std::vector<std::string>& paths) = 0;
};

class WorkspaceCellViewController : public RowViewController,
                                    public VNTViewDelegate,
                                    public VNTMouseTrackingOwner,
                                    public Platform::KeyValueObserver {
 public:
  using Workspace = std::shared_ptr<Platform::VNTWorkspace>;
  // `desktop` opens the workspace's page; dates are shown in `timeZone`.
  WorkspaceCellViewController(Workspace workspace, std::shared_ptr<Platform::Workspace> desktop,
                              QTimeZone timeZone = QTimeZone::systemTimeZone());
  ~WorkspaceCellViewController() override;

  Unretained<WorkspaceCellViewControllerDelegate> delegate;

  const Workspace& workspace() const { return workspace_; }
  // The users whose "avatar" the cell observes.
  const Platform::VNTUserList& workspaceUsers() const { return workspaceUsers_; }
  bool mousedOver() const { return mousedOver_; }

  // The date as the cell shows it (medium date, short time, current locale).
  static QString formattedDate(const QDateTime& date);

  // The button's action: opens the workspace, then tells the delegate.
  void cellClicked();

  // The views (load the view).
  QLabel* nameLabel() { return view(), nameLabel_.data(); }
  QLabel* createdLabel() { return view(), createdLabel_.data(); }
  QLabel* dateLabel() { return view(), dateLabel_.data(); }
  VNTButton* cellButton() { return view(), cellButton_.data(); }
  VNTRoundImageView* ownerAvatarView() { return view(), ownerAvatarView_.data(); }
  VNTAvatarListView* avatarListView() { return view(), avatarListView_.data(); }
  VNTView* dropView() { return view(), dropView_.data(); }

  // VNTViewDelegate (the drop view)
  void viewDidReceiveDroppedFiles(VNTView& view, const std::vector<std::string>& paths) override;
  // VNTMouseTrackingOwner (the cell's view)
  void mouseEntered(QWidget& view) override;
  void mouseExited(QWidget& view) override;
  void mouseMoved(QWidget&, QPoint) override {}
  // KeyValueObserver
  void observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                              const Platform::KeyValueChange& change, const void* context) override;

 protected:
  QWidget* loadView() override;

 private:
  void __observeUsers();
  void __stopObservingUsers();
  void __updateLabels();
  void __updateAvatars();
  void __layOut();

  Workspace workspace_;
  std::shared_ptr<Platform::Workspace> desktop_;
  QTimeZone timeZone_;
  Platform::VNTUserList workspaceUsers_;
  bool mousedOver_ = false;
  QPointer<QLabel> nameLabel_, createdLabel_, dateLabel_;
  QPointer<VNTButton> cellButton_;
  QPointer<VNTRoundImageView> ownerAvatarView_;
  QPointer<VNTAvatarListView> avatarListView_;
  QPointer<VNTView> root_, dropView_, backgroundView_, backgroundBorderView_;
};

}  // namespace Vantrel
