/*
 * Turns the list of workspaces handed to updateWorkspaces into table rows, and shows either that
 * table or a full-pane picture with buttons. updateWorkspaces stores the list, rebuilds the rows,
 * arms the midnight timer and then picks the state, in that order. The rows share one flat vector,
 * rows_, of plain pointers into dividers_, separators_ and cells_, and the table reads it back
 * through the data source methods. The timer re-enters the rebuild without a new list. Clicks and
 * dropped files travel the other way, from cell or button to the delegate or the desktop.
 */
#include "app/views/WorkspacesViewController.h"

#include <QDateTime>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

#include "app/Images.h"
#include "app/URLGate.h"

namespace Vantrel {
namespace {

using std::chrono::milliseconds;

inline constexpr QColor kWorkspacesBackground(250, 250, 250);
inline constexpr QColor kWorkspacesBorder(151, 151, 151);
inline constexpr QColor kTableBackground(233, 233, 233);
inline constexpr const char* kWorkspacesColumn = "workspace";
inline constexpr int kColumnWidth = 0;  // the whole width, less a scroll bar when one shows
// Must match the size of dividers_ in the header, since loadView and __rebuildRows index that
// array up to this count.
inline constexpr size_t kGroups = 5;

// Whole milliseconds since the epoch, the unit QDateTime counts in; any finer fraction is dropped.
qint64 msecs(Platform::TimePoint t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

Platform::TimePoint timePoint(const QDateTime& t) { return Platform::TimePoint(milliseconds(t.toMSecsSinceEpoch())); }

}  // namespace

WorkspacesViewController::DateBounds WorkspacesViewController::dateBounds(Platform::TimePoint now,
                                                                          const QTimeZone& zone) {
  const QDate day = QDateTime::fromMSecsSinceEpoch(msecs(now), zone).date();
  // Starts of calendar days: a day of a clock change is not 24 hours long, and
  // where the clock skips midnight the day starts at its first existing time.
  auto start = [&zone](QDate d) { return timePoint(d.startOfDay(zone)); };
  // Qt numbers Monday 1 to Sunday 7, so the remainder turns Sunday into 0 before the 1 is added. A
  // Wednesday gives 3 % 7 + 1 = 4 and the week starts 1 - 4 = -3 days away; a Sunday gives 1 and
  // is its own week start.
  const int weekday = day.dayOfWeek() % 7 + 1;  // Sunday 1 to Saturday 7, in any locale
  const QDate weekStart = day.addDays(1 - weekday);
  return {start(day), start(day.addDays(-1)), start(weekStart), start(weekStart.addDays(-7))};
}

// The timer's callback, the table and the cells all hold a plain pointer to this object, so each
// link is cut before the members are destroyed.
WorkspacesViewController::~WorkspacesViewController() {
  if (midnight_) midnight_->invalidate();
  if (table_) table_->setDataSource(nullptr);
  for (auto& cell : cells_) cell->delegate = nullptr;
  delegate = nullptr;
}

void WorkspacesViewController::setServices(std::shared_ptr<Platform::VantrelSDK> sdk,
                                           std::shared_ptr<Platform::Workspace> desktop,
                                           std::shared_ptr<Platform::Scheduler> scheduler, std::string webSite) {
  sdk_ = std::move(sdk);
  desktop_ = std::move(desktop);
  scheduler_ = std::move(scheduler);
  webSite_ = std::move(webSite);
  while (!webSite_.empty() && webSite_.back() == '/') webSite_.pop_back();
}

Platform::TimePoint WorkspacesViewController::__now() const {
  return scheduler_ ? scheduler_->now() : Platform::Clock::now();
}

QWidget* WorkspacesViewController::loadView() {
  auto* view = new VNTResizingView;
  view->setObjectName("Workspaces");
  view->setBackgroundImage(vnt_imageNamed("workspaces_empty_background.pdf"));
  view->setBackgroundColor(kWorkspacesBackground);
  view->setBorderColor(kWorkspacesBorder);
  view->setBorderCornerRadius(0);
  view->setBorderWidth(1);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);

  table_ = makeRowTable_({{kWorkspacesColumn, kColumnWidth}}, kWorkspaceCellRowHeight);
  QWidget* table = table_->widget();
  table->setParent(view);
  QPalette pal = table->palette();
  pal.setColor(QPalette::Base, kTableBackground);
  pal.setColor(QPalette::Window, kTableBackground);
  table->setPalette(pal);
  table->setAutoFillBackground(true);
  layout->addWidget(table, 1);

  for (size_t i = 0; i < kGroups; ++i) {
    dividers_[i] = std::make_unique<ListDividerViewController>();
    // Types count from 1 while the array counts from 0; divider() undoes the same shift.
    dividers_[i]->setType(i + 1);
    dividers_[i]->view();
  }

  createWorkspaceButton_ = new VNTButton(view);
  createWorkspaceButton_->setDefaultImage(vnt_imageNamed("create_workspace_active"));
  createWorkspaceButton_->setMouseOverImage(vnt_imageNamed("create_workspace_hover"));
  createWorkspaceButton_->setClickedImage(vnt_imageNamed("create_workspace_active"));
  createWorkspaceButton_->setCursor(Qt::PointingHandCursor);
  createWorkspaceButton_->action = [this](VNTButton&) { createWorkspaceButtonClicked(); };
  learnButton_ = new VNTButton(view);
  learnButton_->setDefaultImage(vnt_imageNamed("learn_about_workspaces_active"));
  learnButton_->setCursor(Qt::PointingHandCursor);
  learnButton_->action = [this](VNTButton&) { learnButtonClicked(); };
  resendConfirmButton_ = new VNTButton(view);
  resendConfirmButton_->setDefaultImage(vnt_imageNamed("resend_confirmation"));
  resendConfirmButton_->setCursor(Qt::PointingHandCursor);
  resendConfirmButton_->action = [this](VNTButton&) { resendButtonClicked(); };
  view->setClickThroughViews({createWorkspaceButton_.data()});

  // Placed over the state pictures, which are drawn to the pane's size.
  view->onResize = [this, view] {
    // Widths and heights stay fixed and the buttons are centred, while the top edge scales with
    // the pane: at height 436 the create button sits at 300, at 872 it sits at 600. Multiplying
    // before dividing keeps the integer result from collapsing to 0.
    const int w = view->width(), h = view->height();
    createWorkspaceButton_->setGeometry((w - 200) / 2, h * 300 / 436, 200, 36);
    learnButton_->setGeometry((w - 200) / 2, h * 346 / 436, 200, 20);
    resendConfirmButton_->setGeometry((w - 240) / 2, h * 300 / 436, 240, 32);
  };

  // The list until the first updateState says otherwise.
  createWorkspaceButton_->hide();
  learnButton_->hide();
  resendConfirmButton_->hide();
  table_->setDataSource(this);
  return view;
}

// --- Rows ---

void WorkspacesViewController::updateWorkspaces(Platform::VNTWorkspaceList workspaces) {
  // __rebuildRows dereferences every entry, so nulls have to go first.
  std::erase(workspaces, nullptr);
  workspaceList_ = std::move(workspaces);
  __rebuildRows();
  __scheduleMidnight();
  updateState();
}

// Builds the new rows in local vectors and swaps them in at the end, so the old rows outlive the
// table's reload and are destroyed on return. The call to view() comes first because loadView
// creates the table and the dividers used here.
void WorkspacesViewController::__rebuildRows() {
  view();
  const QTimeZone zone = __timeZone();
  bounds_ = dateBounds(__now(), zone);
  // Each group spans from its lower bound up to, but not including, its upper one. With today a
  // Friday, Thursday falls in group 1, Tuesday in group 2, the Friday before in group 3 and
  // anything older than last week in group 4.
  const Platform::TimePoint lower[kGroups] = {bounds_.today, bounds_.yesterday, bounds_.thisWeek, bounds_.lastWeek,
                                              Platform::TimePoint::min()};
  const Platform::TimePoint upper[kGroups] = {Platform::TimePoint::max(), bounds_.today, bounds_.yesterday,
                                              bounds_.thisWeek, bounds_.lastWeek};
  std::vector<std::unique_ptr<ListSeparatorViewController>> separators;
  std::vector<std::unique_ptr<WorkspaceCellViewController>> cells;
  std::vector<ViewController*> rows;
  bool shown[kGroups] = {};
  for (const auto& workspace : workspaceList_) {
    // A workspace without a date counts as updated today.
    const Platform::TimePoint date = workspace->updatedAt.value_or(bounds_.today);
    // kGroups stands for "no new header". Group 0 has no upper test, so dates in the future land
    // there too. The list is not sorted here; the headers come out in the order in which the
    // workspaces first call for them.
    size_t group = kGroups;
    for (size_t g = 0; g < kGroups && group == kGroups; ++g)
      if (!shown[g] && date >= lower[g] && (g == 0 || date < upper[g])) group = g;
    if (group < kGroups) {
      shown[group] = true;
      rows.push_back(dividers_[group].get());
    } else {
      separators.push_back(std::make_unique<ListSeparatorViewController>());
      rows.push_back(separators.back().get());
    }
    cells.push_back(std::make_unique<WorkspaceCellViewController>(workspace, desktop_, zone));
    cells.back()->delegate = this;
    rows.push_back(cells.back().get());
  }
  // An empty list gets no closing separator, because updateState reads an empty rows_ as "no
  // workspaces".
  if (!rows.empty()) {
    separators.push_back(std::make_unique<ListSeparatorViewController>());
    rows.push_back(separators.back().get());
  }
  // The table lets go of the old rows' views before the old rows go.
  std::swap(separators, separators_);
  std::swap(cells, cells_);
  rows_ = std::move(rows);
  table_->reloadData();
  // After the swap this vector holds the previous cells, which must not report here any more.
  for (auto& cell : cells) cell->delegate = nullptr;
}

// At most one timer is pending: a set midnight_ makes further calls return at once, so frequent
// updates do not pile up timers.
void WorkspacesViewController::__scheduleMidnight() {
  if (!scheduler_ || midnight_) return;
  const Platform::TimePoint now = scheduler_->now();
  const QTimeZone zone = __timeZone();
  const QDate today = QDateTime::fromMSecsSinceEpoch(msecs(now), zone).date();
  const Platform::TimePoint next = timePoint(today.addDays(1).startOfDay(zone));
  // A timer that fires early finds the same day and waits for the rest of it.
  const auto delay = std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(next - now) + milliseconds(1));
  midnight_ = scheduler_->scheduleTimer(delay, false, [this] {
    // Cleared first, or __scheduleMidnight below would return without arming the next night. The
    // state needs no update, as regrouping cannot make the list empty or fill it.
    midnight_ = nullptr;
    __rebuildRows();
    __scheduleMidnight();
  });
}

int WorkspacesViewController::numberOfRows(Platform::RowTable&) { return int(rows_.size()); }

QWidget* WorkspacesViewController::viewForCell(Platform::RowTable&, const std::string& column, int row) {
  if (column != kWorkspacesColumn || row < 0 || size_t(row) >= rows_.size()) return nullptr;
  return rows_[size_t(row)]->view();
}

int WorkspacesViewController::heightOfRow(Platform::RowTable&, int row) { return heightOfRow(row); }

// Tells the kind of row by its dynamic type; whatever is neither divider nor separator is taken
// for a cell, so a new kind of row needs its own test here.
int WorkspacesViewController::heightOfRow(int row) const {
  if (row < 0 || size_t(row) >= rows_.size()) return 1;
  ViewController* r = rows_[size_t(row)];
  if (dynamic_cast<ListDividerViewController*>(r)) return kListDividerRowHeight;
  if (dynamic_cast<ListSeparatorViewController*>(r)) return kListSeparatorRowHeight;
  return kWorkspaceCellRowHeight;
}

// --- State ---

void WorkspacesViewController::updateState() {
  // The order of the tests is the priority: confirmation beats loading, and loading beats an empty
  // list. Without a delegate only 0 and 3 can result.
  int64_t next = 0;
  if (delegate && delegate->workspaceViewControllerEmailNeedsConfirmation())
    next = 1;
  else if (delegate && delegate->workspaceViewControllerLoading())
    next = 2;
  else if (rows_.empty())
    next = 3;
  // state_ starts at 0, so without the flag a first result of 0 would be taken for already
  // applied.
  if (stateApplied_ && next == state_) return;
  stateApplied_ = true;
  state_ = next;
  auto* pane = paneView();
  static const char* const kPictures[] = {nullptr, "workspaces_needs_confirm.pdf", "workspaces_loading.pdf",
                                          "workspaces_empty_background.pdf"};
  // The picture table is indexed by state, and its entry for 0 is null, so the list state must not
  // reach the lookup.
  pane->setBackgroundImage(next == 0 ? QPixmap() : vnt_imageNamed(kPictures[next]));
  pane->setBackgroundColor(kWorkspacesBackground);
  createWorkspaceButton_->setVisible(next == 3);
  learnButton_->setVisible(next == 3);
  table_->widget()->setVisible(next == 0);
  resendConfirmButton_->setVisible(next == 1);
}

// --- Buttons and cells ---

void WorkspacesViewController::createWorkspaceButtonClicked() {
  if (delegate) delegate->workspaceViewControllerCreateWorkspaceClicked();
}

void WorkspacesViewController::learnButtonClicked() {
  if (desktop_ && !webSite_.empty()) openURLChecked(*desktop_, webSite_ + kLearnWorkspacesPath);
}

void WorkspacesViewController::resendButtonClicked() {
  if (!sdk_ || !desktop_) return;
  openResendConfirmationPage(*desktop_, *sdk_);
}

void WorkspacesViewController::workspaceCellViewControllerWasClicked(WorkspaceCellViewController&) {
  if (delegate) delegate->workspaceViewControllerHadCellClicked(*this);
}

void WorkspacesViewController::workspaceCellViewControllerDidReceiveFiles(WorkspaceCellViewController& cell,
                                                                         const std::vector<std::string>& paths) {
  // Files dropped on a cell that has no workspace are ignored.
  if (delegate && cell.workspace()) delegate->workspaceViewControllerDidReceiveFiles(*this, paths, *cell.workspace());
}

}  // namespace Vantrel
