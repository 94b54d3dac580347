#pragma once
// The FileDrop pane and the delegate interface through which it reports to
// the hub. The user drops files (or gets them from the hub), picks a
// workspace in the pop-up and publishes them with a comment, or picks the last
// item, "-- Create Workspace --", and creates a workspace by name. The pane
// never talks to the SDK: uploads and creations go to the hub, results come
// back through completions and are shown as user notifications.
//
// The pop-up keeps the user's choice by workspace identifier (or the create
// item), so a reordered list never sends an upload elsewhere; a chosen
// workspace that is gone shows the first item. A workspace created here is
// chosen at once: until a list holds it, it is offered after the listed ones. A change of mode or of files
// slides the controls to their new places (1 and 1.5 seconds).
// Main thread only; the delegate is unretained.
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/Unretained.h"
#include "app/UserNotifications.h"
#include "app/VNTButton.h"
#include "app/VNTLabel.h"
#include "app/VNTView.h"
#include "app/ViewController.h"
#include "app/views/FileInfoViewController.h"
#include "platform/desktop/Workspace.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/AnimationGroup.h"
#include "platform/ui/OpenPanel.h"

class QLineEdit;
class QLabel;

namespace Vantrel {

class FileDropViewController;

class FileDropViewControllerDelegate : public DelegateTarget {
 public:
  using Completion = std::function<void(std::optional<Platform::VNTError>)>;
  // The new workspace on success.
  using CreateCompletion = std::function<void(std::shared_ptr<Platform::VNTWorkspace>, std::optional<Platform::VNTError>)>;
  virtual ~FileDropViewControllerDelegate() = default;
  virtual void fileDropViewControllerUploadedFiles(FileDropViewController&, const std::optional<std::vector<std::string>>& paths,
                                                   const Platform::VNTWorkspace& workspace, const std::string& comment,
                                                   bool publish, Completion completion) = 0;
  virtual void fileDropViewControllerCreatedWorkspaceNamed(FileDropViewController&, const std::string& name,
                                                           const std::vector<std::string>& paths,
                                                           const std::string& comment, CreateCompletion completion) = 0;
  virtual void fileDropViewControllerWantsPopUpToggled(FileDropViewController&) = 0;
  virtual bool fileDropViewControllerEmailNeedsConfirmation() = 0;
  virtual bool fileDropViewControllerLoading() = 0;
};

inline constexpr const char* kCreateWorkspaceItem = "-- Create Workspace --";

class FileDropViewController : public ViewController, public VNTViewDelegate {
 public:
  // Animations and the open panel come from `env`.
  explicit FileDropViewController(const AppEnvironment& env)
      : makeAnimationGroup_(env.makeAnimationGroup), makeOpenPanel_(env.makeOpenPanel) {}
  ~FileDropViewController() override;
  // Notifications for results, the SDK's host for the resend link, the desktop to open it.
  void setServices(std::shared_ptr<UserNotifications> notifications, std::shared_ptr<Platform::VantrelSDK> sdk,
                   std::shared_ptr<Platform::Workspace> workspace);
  Unretained<FileDropViewControllerDelegate> delegate;

  void updateWorkspaces(Platform::VNTWorkspaceList workspaces);
  void updateFiles(std::vector<std::string> paths) { setFilesToUpload(std::move(paths)); }
  // Selects the workspace with that identifier; one not offered changes nothing.
  void selectWorkspace(const Platform::VNTWorkspace& workspace);
  // Another session: a workspace created here and not listed yet is no longer offered.
  void forgetCreatedWorkspace();
  void clearFields();
  void refreshButtonState();
  // 1 e-mail needs confirmation, 2 loading, 0 normal; also asked when the view loads.
  void updateState();
  int64_t state() const { return state_; }

  bool creatingWorkspace() const { return creatingWorkspace_; }
  void setCreatingWorkspace(bool creating);
  const std::optional<std::vector<std::string>>& filesToUpload() const { return filesToUpload_; }
  void setFilesToUpload(std::optional<std::vector<std::string>> paths);
  const Platform::VNTWorkspaceList& workspaces() const { return workspaces_; }
  // The pop-up's current item (its last is the create item).
  int selectedItem() const;

  // Actions.
  void workspaceSelectionChanged(int item);
  // Opens the open panel; the popover hides meanwhile (the delegate toggles it before and after).
  void addFile();
  void buttonClicked();
  void resendButtonClicked();
  // The name field's editing began again.
  void controlTextDidBeginEditing();

  // VNTViewDelegate (the drop area)
  void viewDidReceiveDroppedFiles(VNTView& view, const std::vector<std::string>& paths) override;

  VNTPopUpButtonCell* workspacePopUp() { return view(), popUp_.data(); }
  QLineEdit* newWorkspaceNameField() { return view(), nameField_.data(); }
  VNTTextView* commentView() { return view(), commentView_.data(); }
  VNTButton* actionButton() { return view(), button_.data(); }
  VNTButton* addFileButton() { return view(), addFileButton_.data(); }
  VNTView* dropAreaView() { return view(), dropArea_.data(); }
  QLabel* emailConfirmView() { return view(), emailConfirmView_.data(); }
  VNTButton* resendConfirmButton() { return view(), resendButton_.data(); }
  FileInfoViewController& fileInfoViewController() { return fileInfo_; }
  // A change of mode or of files is still sliding into place.
  bool isAnimating() const {
    return (modeAnimation_ && modeAnimation_->isRunning()) || (filesAnimation_ && filesAnimation_->isRunning());
  }
  // The comment box and its label are shown in publish mode only.
  bool commentElementsShown() const { return commentShown_; }

 protected:
  QWidget* loadView() override;

 private:
  void __publish();
  void __createWorkspace();
  void __enableControls(bool enabled);
  void __applySelection(int item);
  bool __listed(const std::string& identifier) const;
  void __fillPopUp();
  void __showChoice();
  struct Places {
    QRect addFile, fileInfo, label, popUp, nameField, button;
  };
  Places __places() const;
  void __layOut();
  void __layOutFiles();
  void __layOutMode();
  void __animateMode();
  void __animateFiles();
  void __refreshButtonImages();
  void __notify(const std::string& title, const std::string& text);

  std::shared_ptr<UserNotifications> notifications_;
  std::shared_ptr<Platform::VantrelSDK> sdk_;
  std::shared_ptr<Platform::Workspace> workspace_;
  Platform::VNTWorkspaceList workspaces_;
  // The workspace created here while no pushed list holds it.
  std::shared_ptr<Platform::VNTWorkspace> madeHere_;
  // What the pop-up's items before the create item stand for: the list, then madeHere_.
  Platform::VNTWorkspaceList items_;
  // The user's choice: a workspace by identifier, or the create item.
  std::optional<std::string> chosenWorkspace_;
  bool chosenCreate_ = false;
  bool creatingWorkspace_ = true;
  bool commentShown_ = false;
  int64_t state_ = 0;
  std::optional<std::vector<std::string>> filesToUpload_;
  FileInfoViewController fileInfo_;
  QPointer<VNTPopUpButtonCell> popUp_;
  QPointer<QLineEdit> nameField_;
  QPointer<VNTTextView> commentView_;
  QPointer<QLabel> workspaceLabel_, commentLabel_;
  QPointer<VNTButton> button_, addFileButton_, resendButton_;
  QPointer<VNTView> dropArea_;
  QPointer<QLabel> emailConfirmView_;
  QPointer<QWidget> fileInfoHost_;
  const std::function<std::unique_ptr<Platform::AnimationGroup>()> makeAnimationGroup_;
  const std::function<std::unique_ptr<Platform::OpenPanel>()> makeOpenPanel_;
  std::unique_ptr<Platform::OpenPanel> openPanel_;
  std::unique_ptr<Platform::AnimationGroup> modeAnimation_, filesAnimation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
