/*
 * Builds a workspace's cell and keeps it in step with the observed workspace and its members. The
 * constructor registers the observers, takes the member list and loads the view; after that a
 * change of the list or of a member's picture rebuilds the avatars from workspaceUsers_. Resizing,
 * hovering and dropping go through __updateLabels(), which works out texts and colour afresh from
 * workspace_ and mousedOver_. Clicks and dropped files end at the delegate.
 */
#include "app/views/WorkspaceCellViewController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>

#include <functional>

#include "app/AppFlavor.h"
#include "app/Images.h"
#include "app/URLGate.h"
#include "app/VNTLabel.h"

namespace Vantrel {
namespace {

inline constexpr QColor kCellBackground(233, 233, 233);
inline constexpr QColor kCardBorder(206, 206, 206);
inline constexpr int kOwnerAvatarSize = 44;
inline constexpr int kAvatarRowHeight = 24;

// Two contexts tell the cell's registrations apart: the member list, and a member's picture.
const char kUsersContext = 0;
// Only the addresses are compared; the values play no part.
const char kCellAvatarContext = 0;

// The locale's medium date: its long form without the weekday, with short month names.
QString mediumDateFormat(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::LongFormat);
  // For US English "dddd, MMMM d, yyyy" becomes "MMM d, yyyy". Where the weekday comes last,
  // trimmed() takes off the space left before it.
  format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return format.trimmed();
}

}  // namespace

WorkspaceCellViewController::WorkspaceCellViewController(Workspace workspace,
                                                         std::shared_ptr<Platform::Workspace> desktop,
                                                         QTimeZone timeZone)
    : workspace_(std::move(workspace)), desktop_(std::move(desktop)), timeZone_(std::move(timeZone)) {
  if (!timeZone_.isValid()) timeZone_ = QTimeZone::systemTimeZone();
  if (workspace_) {
    // Registering brings no initial call, so the list is read by hand right after. Without a
    // workspace the cell still loads, with empty texts and no pictures.
    workspace_->addObserver(this, "workspaceUsers", Platform::KeyValueObservingOptionNone, &kUsersContext);
    workspaceUsers_ = workspace_->workspaceUsers();
    __observeUsers();
  }
  view();
}

WorkspaceCellViewController::~WorkspaceCellViewController() {
  // Removal names the same key and context as the registration.
  if (workspace_) workspace_->removeObserver(this, "workspaceUsers", &kUsersContext);
  __stopObservingUsers();
  delegate = nullptr;
}

// Registers with the users now in workspaceUsers_, so the list must be set first; null entries are
// skipped here and in __stopObservingUsers() alike.
void WorkspaceCellViewController::__observeUsers() {
  for (const auto& user : workspaceUsers_)
    if (user) user->addObserver(this, "avatar", Platform::KeyValueObservingOptionNone, &kCellAvatarContext);
}

// Must run while workspaceUsers_ still holds the users that were registered.
void WorkspaceCellViewController::__stopObservingUsers() {
  for (const auto& user : workspaceUsers_)
    if (user) user->removeObserver(this, "avatar", &kCellAvatarContext);
}

QWidget* WorkspaceCellViewController::loadView() {
  auto* view = new VNTResizingView;
  view->setObjectName("WorkspaceCellViewController");
  view->setFixedHeight(kWorkspaceCellRowHeight);
  view->setBackgroundColor(kCellBackground);

  // The card's border is the one-pixel edge of this view that the white view inside it leaves
  // uncovered.
  backgroundBorderView_ = new VNTView(view);
  backgroundBorderView_->setBackgroundColor(kCardBorder);
  backgroundView_ = new VNTView(backgroundBorderView_);
  backgroundView_->setBackgroundColor(Qt::white);

  dropView_ = new VNTView(view);
  dropView_->setDropTarget(true);
  dropView_->delegate = this;
  // Created first among the drop view's children, so the button lies beneath the labels and
  // pictures and fills the cell.
  cellButton_ = new VNTButton(dropView_);
  cellButton_->setCursor(Qt::PointingHandCursor);
  cellButton_->action = [this](VNTButton&) { cellClicked(); };

  // Mouse events pass through the owner's picture to the button below.
  ownerAvatarView_ = new VNTRoundImageView(dropView_);
  ownerAvatarView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  nameLabel_ = vnt_rowLabel(dropView_, 15, kWorkspaceCellTextColor, true);
  createdLabel_ = vnt_rowLabel(dropView_, 11, kWorkspaceCellTextColor);
  createdLabel_->setText(QCoreApplication::translate("Localizable", "Last updated"));
  dateLabel_ = vnt_rowLabel(dropView_, 11, kWorkspaceCellTextColor, true);
  // Not transparent: the pictures carry the members' names as tool tips.
  avatarListView_ = new VNTAvatarListView(dropView_);

  view->trackMouseWithOwner(this);
  // __layOut() does nothing until root_ is set. It runs before __updateAvatars() because the
  // number of avatar slots depends on the list's size.
  root_ = view;
  view->onResize = [this] { __layOut(); };
  __layOut();
  __updateAvatars();
  __updateLabels();
  return view;
}

void WorkspaceCellViewController::__layOut() {
  if (!root_) return;
  const int w = root_->width();
  backgroundBorderView_->setGeometry(8, 6, std::max(0, w - 16), kWorkspaceCellRowHeight - 12);
  backgroundView_->setGeometry(1, 1, std::max(0, w - 18), kWorkspaceCellRowHeight - 14);
  dropView_->setGeometry(root_->rect());
  cellButton_->setGeometry(dropView_->rect());
  ownerAvatarView_->setGeometry(22, 18, kOwnerAvatarSize, kOwnerAvatarSize);
  // At width 300 the texts start at 80 and are 198 wide; the limit of 0 keeps narrow cells from
  // getting negative widths.
  const int textX = 22 + kOwnerAvatarSize + 14, textW = std::max(0, w - textX - 22);
  nameLabel_->setGeometry(textX, 16, textW, 22);
  // The caption takes its natural width, which varies with the translation, and the date starts 5
  // pixels after it.
  const int createdW = createdLabel_->sizeHint().width();
  createdLabel_->setGeometry(textX, 40, createdW, 16);
  dateLabel_->setGeometry(textX + createdW + 5, 40, std::max(0, textW - createdW - 5), 16);
  avatarListView_->setGeometry(textX, 66, textW, kAvatarRowHeight);
  // The texts are shortened to the labels' widths, so they are set again once the widths have
  // changed.
  __updateLabels();
}

QString WorkspaceCellViewController::formattedDate(const QDateTime& date) {
  if (!date.isValid()) return QString();
  const QLocale locale;
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // "h:mm:ss AP" becomes "h:mm AP".
  time.remove(QRegularExpression(QStringLiteral("[:.]ss?")));  // some locales' short times carry seconds
  return locale.toString(date, mediumDateFormat(locale) + " " + time);
}

void WorkspaceCellViewController::__updateLabels() {
  // Without loaded views there is nothing to update.
  if (!nameLabel_) return;
  // Long texts end in an ellipsis where the label ends.
  vnt_setElidedText(nameLabel_, workspace_ ? QString::fromStdString(workspace_->name) : QString(), Qt::ElideRight);
  QString date;
  // A workspace without an update time gets an empty date; the caption stays.
  if (workspace_ && workspace_->updatedAt) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(workspace_->updatedAt->time_since_epoch());
    date = formattedDate(QDateTime::fromMSecsSinceEpoch(ms.count(), timeZone_));
  }
  vnt_setElidedText(dateLabel_, date, Qt::ElideRight);
  const QColor color = mousedOver_ ? AppFlavor::mainAppColor() : kWorkspaceCellTextColor;
  for (QLabel* label : {nameLabel_.data(), dateLabel_.data(), createdLabel_.data()}) vnt_setLabelInk(label, color);
}

void WorkspaceCellViewController::__updateAvatars() {
  std::vector<VNTAvatar> avatars;
  QPixmap owner;
  for (const auto& user : workspaceUsers_) {
    if (!user) continue;
    const QPixmap picture =
        user->avatar().isNull() ? vnt_imageNamed("blankAvatar") : QPixmap::fromImage(user->avatar());
    // Role 1 marks the owner, whose picture goes to the large view and not into the row: roles 1,
    // 2, 2 give two avatars in the row. With no such user the owner's picture is null and draws
    // nothing.
    if (user->role == 1) {
      owner = picture;
      continue;
    }
    avatars.push_back({picture, QString::fromStdString(user->name())});
  }
  if (!avatarListView_) return;
  ownerAvatarView_->setImage(owner);
  avatarListView_->setAvatars(std::move(avatars));
  avatarListView_->redraw();
}

void WorkspaceCellViewController::observeValueForKeyPath(const std::string&, Platform::Observable& object,
                                                         const Platform::KeyValueChange&, const void* context) {
  if (context == &kUsersContext && workspace_ && &object == workspace_.get()) {
    // The order matters: the old users are released before the list is replaced. Otherwise members
    // who left would stay registered, and removal would be asked for users not yet added.
    __stopObservingUsers();
    workspaceUsers_ = workspace_->workspaceUsers();
    __observeUsers();
    __updateAvatars();
  } else if (context == &kCellAvatarContext) {
    __updateAvatars();
  }
}

void WorkspaceCellViewController::cellClicked() {
  if (workspace_ && desktop_) {
    // The callback holds its own reference to the desktop and does not use the cell, so it does
    // not depend on the cell's lifetime.
    const std::shared_ptr<Platform::Workspace> desktop = desktop_;
    workspace_->openInBrowser(AppFlavor::defaultWorkspaceURLIsAssets(),
                              [desktop](const std::string& url) { return openURLChecked(*desktop, url); });
  }
  // The delegate is told even when there was no workspace or desktop to open with.
  if (delegate) delegate->workspaceCellViewControllerWasClicked(*this);
}

void WorkspaceCellViewController::viewDidReceiveDroppedFiles(VNTView&, const std::vector<std::string>& paths) {
  // A drop ends the hover colour before the delegate gets the paths; the next mouseEntered()
  // brings it back.
  mousedOver_ = false;
  __updateLabels();
  if (delegate) delegate->workspaceCellViewControllerDidReceiveFiles(*this, paths);
}

void WorkspaceCellViewController::mouseEntered(QWidget&) {
  // Set first, because __updateLabels() picks the colour from this flag.
  mousedOver_ = true;
  __updateLabels();
}

void WorkspaceCellViewController::mouseExited(QWidget&) {
  mousedOver_ = false;
  __updateLabels();
}

}  // namespace Vantrel
