/*
 * Runs the card on which the user collects files and a comment, then publishes them to a workspace
 * or creates a new one. Files arrive by drop or open panel and meet in setFilesToUpload; the
 * pop-up decides between publish and create mode, which share the same widgets at different
 * places. Requests go out through the delegate, and their answers come back to lambdas that first
 * check that this controller still exists. The choice is remembered by identifier, so it survives
 * each new workspace list. A cover over the whole card hides it while the delegate reports loading
 * or an unconfirmed e-mail address.
 */
#include "app/views/FileDropViewController.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "app/AppFlavor.h"
#include "app/Images.h"
#include "app/Localized.h"
#include "app/URLGate.h"
#include "platform/ui/AnimationGroup.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {
namespace {

inline constexpr QColor kFileDropGrey(151, 151, 151);
inline constexpr int kWidth = 360, kHeight = 436;
inline constexpr int kTopDivider = 170;
inline constexpr int kAddFileSize = 60;

QString trimmed(const QString& s) { return s.trimmed(); }  // white space and line breaks at both ends

}  // namespace

FileDropViewController::~FileDropViewController() {
  *alive_ = false;
  // The base destructor may leave the view alive until the loop's next turn, so the drop area is
  // cut off from this object first.
  if (dropArea_) dropArea_->delegate = nullptr;
  delegate = nullptr;
}

// Any of the three may be null: the code that uses them tests them first and then does without.
void FileDropViewController::setServices(std::shared_ptr<UserNotifications> notifications,
                                         std::shared_ptr<Platform::VantrelSDK> sdk,
                                         std::shared_ptr<Platform::Workspace> workspace) {
  notifications_ = std::move(notifications);
  sdk_ = std::move(sdk);
  workspace_ = std::move(workspace);
}

QWidget* FileDropViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("File drop");
  view->setMinimumSize(kWidth, kHeight);
  view->setBackgroundColor(QColor(233, 233, 233));
  view->setBorderColor(kFileDropGrey);
  view->setBorderCornerRadius(0);
  view->setBorderWidth(1);

  // Covers the whole card and is made first, so the controls created after it lie above it.
  dropArea_ = new VNTView(view);
  dropArea_->setGeometry(0, 0, kWidth, kHeight);
  dropArea_->setDropTarget(true);
  dropArea_->delegate = this;

  addFileButton_ = new VNTButton(view);
  addFileButton_->resize(kAddFileSize, kAddFileSize);
  addFileButton_->action = [this](VNTButton&) { addFile(); };
  fileInfoHost_ = new QWidget(view);
  Platform::setParentView(fileInfo_.view(), fileInfoHost_);

  auto* topDivider = new QFrame(view);
  topDivider->setFrameShape(QFrame::NoFrame);
  topDivider->setAutoFillBackground(true);
  QPalette line = topDivider->palette();
  line.setColor(QPalette::Window, QColor(200, 200, 200));
  topDivider->setPalette(line);
  topDivider->setGeometry(20, kTopDivider, kWidth - 40, 1);
  QFont font(QStringLiteral("Muli"));
  font.setPixelSize(11);
  font.setBold(true);
  workspaceLabel_ = new QLabel(localized("WORKSPACE"), view);
  workspaceLabel_->setFont(font);
  popUp_ = new VNTPopUpButtonCell(view);
  // activated comes only from the user's own choice, not from setCurrentIndex, so selecting an
  // item in code does not come back here.
  QObject::connect(popUp_, QOverload<int>::of(&QComboBox::activated), popUp_, [this](int item) {
    workspaceSelectionChanged(item);
  });
  nameField_ = new QLineEdit(view);
  nameField_->setPlaceholderText(localized("New workspace name"));
  // textEdited is not sent for changes made by code. The clear() after a blank name therefore
  // leaves the error colour standing until the user types.
  QObject::connect(nameField_, &QLineEdit::textEdited, nameField_, [this] { controlTextDidBeginEditing(); });
  commentLabel_ = new QLabel(localized("COMMENT"), view);
  commentLabel_->setFont(font);
  commentView_ = new VNTTextView(view);
  QFont commentFont(QStringLiteral("Muli"));
  commentFont.setPointSize(12);
  commentView_->setFont(commentFont);
  button_ = new VNTButton(view);
  button_->resize(120, 20);
  button_->action = [this](VNTButton&) { buttonClicked(); };
  for (QLabel* l : {workspaceLabel_.data(), commentLabel_.data()}) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kFileDropGrey);
    l->setPalette(pal);
  }
  dropArea_->setClickThroughViews({commentView_.data(), button_.data(), addFileButton_.data()});

  const QPixmap dropActive = vnt_imageNamed("file_drop_drop_target_active");
  addFileButton_->setDefaultImage(vnt_imageNamed("file_drop_drop_target_inactive"));
  addFileButton_->setMouseOverImage(dropActive);
  addFileButton_->setClickedImage(dropActive);

  emailConfirmView_ = new QLabel(view);
  emailConfirmView_->setGeometry(0, 0, kWidth, kHeight);
  emailConfirmView_->setAlignment(Qt::AlignCenter);
  emailConfirmView_->setAutoFillBackground(true);
  resendButton_ = new VNTButton(view);
  resendButton_->setGeometry(60, kHeight - 50, 240, 30);
  resendButton_->setTitle(localized("RESEND CONFIRMATION E-MAIL"));
  resendButton_->setTextColor(AppFlavor::mainAppColor());
  resendButton_->action = [this](VNTButton&) { resendButtonClicked(); };
  emailConfirmView_->hide();
  resendButton_->hide();

  // Create mode until the first list says otherwise; no workspaces yet.
  popUp_->addItem(localized(kCreateWorkspaceItem));
  // The base class stores the view only after this method returns, so calling view() from here
  // would load a second one. That is why the inner helpers are called and not refreshButtonState
  // or setCreatingWorkspace.
  __refreshButtonImages();
  __layOut();
  updateState();
  return view;
}

void FileDropViewController::__refreshButtonImages() {
  // Create mode decides first; the archive picture can appear only when an existing workspace is
  // chosen.
  const char* kind = creatingWorkspace_ ? "create" : AppFlavor::supportsArchiveMode() ? "archive" : "publish";
  const QPixmap active = vnt_imageNamed(QString("file_drop_%1_active").arg(kind));
  button_->setDefaultImage(vnt_imageNamed(QString("file_drop_%1_inactive").arg(kind)));
  button_->setMouseOverImage(active);
  button_->setClickedImage(active);
}

void FileDropViewController::refreshButtonState() {
  view();
  __refreshButtonImages();
}

// The places of both modes and of the add-file button with and without files.
FileDropViewController::Places FileDropViewController::__places() const {
  Places p;
  const bool files = filesToUpload_ && !filesToUpload_->empty();
  // Files move the button up from 44 to 20, which makes room for a taller summary: it starts at 20
  // + 60 + 6 = 86 with files and at 110 without.
  const int addTop = files ? 20 : 44;
  p.addFile = QRect((kWidth - kAddFileSize) / 2, addTop, kAddFileSize, kAddFileSize);
  p.fileInfo = QRect(40, addTop + kAddFileSize + 6, kWidth - 80, files ? 50 : 26);
  const bool create = creatingWorkspace_;
  p.label = QRect(20, kTopDivider + (create ? 10 : 19), kWidth - 40, 16);
  p.popUp = QRect(20, kTopDivider + (create ? 28 : 37), kWidth - 40, 20);
  // In create mode the field is at 170 + 49 = 219, just below the pop-up, which spans 198 to 218.
  // Otherwise both have their top at 207, so the field slides out from behind the pop-up's place.
  p.nameField = QRect(20, kTopDivider + (create ? 49 : 37), kWidth - 40, 24);
  // Measured from the bottom edge: with a height of 20 the top is 436 - 168 - 20 = 248 in create
  // mode and 391 in publish mode, below the comment box that ends at 366.
  p.button = QRect((kWidth - button_->width()) / 2, kHeight - (create ? 168 : 25) - button_->height(), button_->width(),
                   button_->height());
  return p;
}

// The add-file button and the file summary in their places at once.
void FileDropViewController::__layOutFiles() {
  const Places p = __places();
  const bool files = filesToUpload_ && !filesToUpload_->empty();
  addFileButton_->setGeometry(p.addFile);
  fileInfoHost_->setGeometry(p.fileInfo);
  // A fade-out leaves the opacity at 0. It is put back to full here, and visibility alone decides
  // from now on whether the summary shows.
  Platform::setWidgetOpacity(fileInfoHost_, 1);
  fileInfoHost_->setVisible(files);
}

// The mode's places at once; the name field ends selected or hidden.
void FileDropViewController::__layOutMode() {
  const Places p = __places();
  const bool create = creatingWorkspace_;
  workspaceLabel_->setGeometry(p.label);
  popUp_->setGeometry(p.popUp);
  nameField_->setGeometry(p.nameField);
  nameField_->setVisible(create);
  if (create) {
    nameField_->selectAll();
  } else {
    nameField_->clearFocus();
  }
  commentShown_ = !create;
  commentLabel_->setGeometry(20, kTopDivider + 68, kWidth - 40, 16);
  commentView_->setGeometry(20, kTopDivider + 86, kWidth - 40, 110);
  for (QWidget* w : {static_cast<QWidget*>(commentLabel_.data()), static_cast<QWidget*>(commentView_.data())}) {
    Platform::setWidgetOpacity(w, 1);
    w->setVisible(commentShown_);
  }
  button_->setGeometry(p.button);
  // The cover goes above the controls and the resend button above the cover; the other order would
  // bury the button.
  emailConfirmView_->raise();
  resendButton_->raise();
}

void FileDropViewController::__layOut() {
  __layOutFiles();
  __layOutMode();
}

// Into the other mode in one second: the label, pop-up, name field and button
// slide, the comment elements fade; the mode's layout is installed at the end.
void FileDropViewController::__animateMode() {
  const bool create = creatingWorkspace_;
  if (create) {
    // Shown before the slide so that it is seen moving. On the way out of create mode it stays
    // visible until __layOutMode hides it at the end.
    nameField_->show();
  } else {
    nameField_->clearFocus();
  }
  commentShown_ = !create;
  for (QWidget* w : {static_cast<QWidget*>(commentLabel_.data()), static_cast<QWidget*>(commentView_.data())}) {
    // Only a hidden element starts from zero opacity. One still fading from an earlier switch
    // keeps its present opacity and does not flash.
    if (w->isHidden()) {
      Platform::setWidgetOpacity(w, 0);
      w->show();
    }
  }
  const Places p = __places();
  modeAnimation_ = makeAnimationGroup_();
  modeAnimation_->slide(workspaceLabel_, p.label);
  modeAnimation_->slide(popUp_, p.popUp);
  modeAnimation_->slide(nameField_, p.nameField);
  modeAnimation_->slide(button_, p.button);
  modeAnimation_->fade(commentLabel_, create ? 0 : 1);
  modeAnimation_->fade(commentView_, create ? 0 : 1);
  modeAnimation_->start(std::chrono::milliseconds(1000), [this] { __layOutMode(); });
}

// The add-file button to its place with or without files in 1.5 seconds; the
// summary slides with it and fades in or out. Its place is taken at the end.
void FileDropViewController::__animateFiles() {
  const bool files = filesToUpload_ && !filesToUpload_->empty();
  const Places p = __places();
  // Position alone is not enough: a running animation may just be passing this place, and its
  // target may be the other one.
  if (addFileButton_->geometry() == p.addFile && !(filesAnimation_ && filesAnimation_->isRunning())) {
    return __layOutFiles();  // already there: other files, same place
  }
  if (files && fileInfoHost_->isHidden()) {
    Platform::setWidgetOpacity(fileInfoHost_, 0);
    fileInfoHost_->show();
  }
  filesAnimation_ = makeAnimationGroup_();
  filesAnimation_->slide(addFileButton_, p.addFile);
  filesAnimation_->slide(fileInfoHost_, p.fileInfo);
  filesAnimation_->fade(fileInfoHost_, files ? 1 : 0);
  filesAnimation_->start(std::chrono::milliseconds(1500), [this] { __layOutFiles(); });
}

// Does not load the view; before that there is no pop-up and the answer is -1.
int FileDropViewController::selectedItem() const { return popUp_ ? popUp_->currentIndex() : -1; }

void FileDropViewController::setCreatingWorkspace(bool creating) {
  view();
  const bool changed = creating != creatingWorkspace_;
  creatingWorkspace_ = creating;
  __refreshButtonImages();
  if (changed) return __animateMode();
  // A new workspace list can arrive in the middle of a slide without changing the mode. Laying out
  // now would make the widgets jump to their end places.
  if (modeAnimation_ && modeAnimation_->isRunning()) return;  // already on its way there
  __layOutMode();
}

void FileDropViewController::updateWorkspaces(Platform::VNTWorkspaceList workspaces) {
  view();
  workspaces_ = std::move(workspaces);
  // The loops over workspaces_ and items_ use the pointers without a test, so null entries must go
  // before anything else reads the list.
  std::erase(workspaces_, nullptr);
  // Once the list contains the workspace made here, the extra entry must go, or the pop-up would
  // show it twice.
  if (madeHere_ && __listed(madeHere_->identifier)) madeHere_.reset();
  __fillPopUp();
  __showChoice();
}

bool FileDropViewController::__listed(const std::string& identifier) const {
  return std::any_of(workspaces_.begin(), workspaces_.end(),
                     [&](const auto& w) { return w->identifier == identifier; });
}

void FileDropViewController::__fillPopUp() {
  // items_ and the pop-up run in parallel: index i in one is index i in the other, and the create
  // item follows as the last. Two listed workspaces and one made here take 0 to 2, and create is
  // 3.
  items_ = workspaces_;
  if (madeHere_) items_.push_back(madeHere_);
  // Clearing loses the selection, so callers follow this method with __showChoice.
  popUp_->clear();
  for (const auto& w : items_) popUp_->addItem(QString::fromStdString(w->name));
  popUp_->addItem(localized(kCreateWorkspaceItem));
}

// The user's choice again, found by identifier; one that is gone shows the first item.
void FileDropViewController::__showChoice() {
  // With no workspaces, item 0 is the create item itself, so an empty list leads to create mode. A
  // chosen identifier that is not found is still kept, and is selected again if a later list
  // brings it back.
  int item = 0;
  if (chosenCreate_) {
    item = popUp_->count() - 1;
  } else if (chosenWorkspace_) {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i]->identifier == *chosenWorkspace_) item = int(i);
  }
  popUp_->setCurrentIndex(item);
  setCreatingWorkspace(item == popUp_->count() - 1);
}

// Withdraws the entry offered ahead of the list. If it was the chosen one, the pop-up falls back
// to its first item.
void FileDropViewController::forgetCreatedWorkspace() {
  if (!madeHere_) return;
  madeHere_.reset();
  __fillPopUp();
  __showChoice();
}

void FileDropViewController::__applySelection(int item) {
  popUp_->setCurrentIndex(item);
  const bool create = item == popUp_->count() - 1;
  chosenCreate_ = create;
  // The identifier is stored, not the index, which another list could give to a different
  // workspace. Choosing create leaves the old identifier in place, but chosenCreate_ takes
  // precedence over it.
  if (!create && item >= 0 && size_t(item) < items_.size()) chosenWorkspace_ = items_[item]->identifier;
  setCreatingWorkspace(create);
}

void FileDropViewController::workspaceSelectionChanged(int item) {
  view();
  if (item < 0 || item >= popUp_->count()) return;
  __applySelection(item);
}

// A workspace that is not in the pop-up leaves the selection as it was.
void FileDropViewController::selectWorkspace(const Platform::VNTWorkspace& workspace) {
  view();
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->identifier == workspace.identifier) return __applySelection(int(i));
}

void FileDropViewController::setFilesToUpload(std::optional<std::vector<std::string>> paths) {
  view();
  // An empty list becomes no list. A set filesToUpload_ therefore has at least one path, which
  // front() below and the test in __publish rely on.
  if (paths && paths->empty()) paths.reset();
  filesToUpload_ = std::move(paths);
  if (filesToUpload_) {
    addFileButton_->setMouseOverStyle(VNTButtonStyleHighlight);
    addFileButton_->setClickStyle(VNTButtonStyleHighlight);
    if (workspace_) {
      const QPixmap icon = workspace_->iconForFile(filesToUpload_->front());
      if (!icon.isNull()) addFileButton_->setDefaultImage(icon);  // else the previous image stays
    }
  } else {
    addFileButton_->setDefaultImage(vnt_imageNamed("file_drop_drop_target_inactive"));
    addFileButton_->setMouseOverStyle(VNTButtonStyleImage);
    addFileButton_->setClickStyle(VNTButtonStyleImage);
  }
  fileInfo_.setFilePaths(filesToUpload_);
  __animateFiles();
}

void FileDropViewController::addFile() {
  if (openPanel_) openPanel_->close();
  openPanel_ = makeOpenPanel_();
  // Toggled once before the panel opens and once when it answers, cancelled or not, so the two
  // calls cancel out.
  if (delegate) delegate->fileDropViewControllerWantsPopUpToggled(*this);
  std::weak_ptr<bool> alive = alive_;
  openPanel_->begin(localized("Choose a file to add to a workspace").toStdString(),
                    [this, alive](const std::optional<std::vector<std::string>>& paths) {
                      // The panel may answer after this controller is gone; the weak pointer has
                      // expired by then, and nothing of this object may be touched.
                      if (alive.expired()) return;
                      if (paths) setFilesToUpload(*paths);
                      if (delegate) delegate->fileDropViewControllerWantsPopUpToggled(*this);
                    });
}

void FileDropViewController::viewDidReceiveDroppedFiles(VNTView&, const std::vector<std::string>& paths) {
  // Dropped files replace those collected before; they are not added to them.
  setFilesToUpload(paths);
}

// Empties the inputs but leaves the chosen workspace and the mode alone.
void FileDropViewController::clearFields() {
  view();
  nameField_->clear();
  commentView_->clear();
  setFilesToUpload(std::nullopt);
}

// Locks the inputs while a request runs, so the button cannot send it twice. Every way out of a
// request has to unlock them again.
void FileDropViewController::__enableControls(bool enabled) {
  button_->setEnabled(enabled);
  popUp_->setEnabled(enabled);
  nameField_->setEnabled(enabled);
  commentView_->setEnabled(enabled);
}

void FileDropViewController::__notify(const std::string& title, const std::string& text) {
  if (notifications_) notifications_->vnt_scheduledNotificationWithTitle(title, text);
}

void FileDropViewController::buttonClicked() {
  view();
  if (creatingWorkspace_)
    __createWorkspace();
  else
    __publish();
}

void FileDropViewController::__publish() {
  const std::string comment = commentView_->toPlainText().toStdString();
  // Files or a comment alone are enough to publish; with neither, the click does nothing.
  if (!filesToUpload_ && comment.empty()) return;
  const int item = popUp_->currentIndex();
  // The create item's index equals items_.size(), so this test also turns it away.
  if (item < 0 || size_t(item) >= items_.size() || !delegate) return;
  // Holds the workspace until the answer comes, even if a new list replaces items_ in the
  // meantime.
  const std::shared_ptr<Platform::VNTWorkspace> workspace = items_[item];
  __enableControls(false);
  std::weak_ptr<bool> alive = alive_;
  delegate->fileDropViewControllerUploadedFiles(
      *this, filesToUpload_, *workspace, comment, true, [this, alive, workspace](std::optional<Platform::VNTError> e) {
        if (alive.expired()) return;
        __enableControls(true);
        // Only success empties the card. After an error the files and the comment stay, so the
        // user can try again.
        if (!e) return clearFields();
        // A missing file is reported in the error's own words; other errors get a title that names
        // the workspace.
        if (e->domain == Platform::VNTFrameworkErrorDomain && e->code == Platform::kVNTFrameworkErrorFileNotFound)
          __notify(e->localizedDescription, e->failureReason);
        else
          __notify(localizedFormat("Error publishing to \"%@\"", workspace->name), e->localizedDescription);
      });
}

void FileDropViewController::__createWorkspace() {
  const QString typed = nameField_->text();
  __enableControls(false);
  const QString name = trimmed(typed);
  // A name of nothing but spaces counts as empty: the field is cleared and coloured, and no
  // request goes out.
  if (name.isEmpty() || !delegate) {
    __enableControls(true);
    nameField_->clear();
    QPalette pal = nameField_->palette();
    pal.setColor(QPalette::Base, AppFlavor::errorColor());
    nameField_->setPalette(pal);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  delegate->fileDropViewControllerCreatedWorkspaceNamed(
      *this, name.toStdString(), filesToUpload_.value_or(std::vector<std::string>{}),
      commentView_->toPlainText().toStdString(),
      [this, alive, typed](std::shared_ptr<Platform::VNTWorkspace> created, std::optional<Platform::VNTError> e) {
        if (alive.expired()) return;
        __enableControls(true);
        if (e)
          return __notify(localizedFormat("Error creating workspace \"%@\"", typed.toStdString()),
                          e->localizedDescription);
        if (filesToUpload_)
          nameField_->clear();  // the files and the comment stay for the new workspace
        else
          clearFields();
        // An answer with neither error nor workspace leaves the selection untouched.
        if (!created) return;
        // Chosen by identifier. The SDK may answer before a list holds the
        // new workspace: it is offered meanwhile, so the files and comment
        // kept for it can only go there.
        chosenWorkspace_ = created->identifier;
        chosenCreate_ = false;
        if (!__listed(created->identifier)) {
          madeHere_ = created;
          __fillPopUp();
        }
        // Selects the new workspace and so slides the card into publish mode, where the kept files
        // can be sent.
        __showChoice();
      });
}

// Takes back the error colour of a refused name as soon as the user types.
void FileDropViewController::controlTextDidBeginEditing() {
  QPalette pal = nameField_->palette();
  pal.setColor(QPalette::Base, Qt::white);
  nameField_->setPalette(pal);
}

void FileDropViewController::updateState() {
  // Loading the view asks again, at its end.
  if (!emailConfirmView_) return (void)view();
  // 0 shows the card, 1 asks for the e-mail confirmation, 2 shows loading. Confirmation is asked
  // about first, so it wins when both hold.
  int64_t next = 0;
  if (delegate && delegate->fileDropViewControllerEmailNeedsConfirmation())
    next = 1;
  else if (delegate && delegate->fileDropViewControllerLoading())
    next = 2;
  // An unchanged state returns before any picture is loaded, which keeps repeated calls cheap.
  if (next == state_) return;
  state_ = next;
  emailConfirmView_->setPixmap(next == 1   ? vnt_imageNamed("file_drop_needs_confirm.pdf")
                               : next == 2 ? vnt_imageNamed("file_drop_loading.pdf")
                                           : QPixmap());
  emailConfirmView_->setVisible(next != 0);
  // The cover serves both states, but only the unconfirmed address offers the resend button.
  resendButton_->setVisible(next == 1);
}

void FileDropViewController::resendButtonClicked() {
  if (!sdk_ || !workspace_) return;
  openResendConfirmationPage(*workspace_, *sdk_);
}

}  // namespace Vantrel
