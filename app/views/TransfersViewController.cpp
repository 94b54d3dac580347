/*
 * Turns three lists of transfers into table rows, badges and panel visibility, and passes user
 * actions back out. A new list goes through __setList, which reuses rows by identifier so that
 * their cells can stay in place. cache_ and uncached_ own the rows, while rows_ only points to
 * them in table order, so a row must stay with one of its owners for as long as rows_ lists it.
 * Tables call back through the data source methods, rows and panels through their delegates. The
 * tables exist only after loadView, so methods that may be called early go through view() first.
 */
#include "app/views/TransfersViewController.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "app/AppFlavor.h"
#include "app/Images.h"
#include "app/URLGate.h"
#include "app/VNTView.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {
namespace {

inline constexpr QColor kTransfersGrey(151, 151, 151);
// The drag data: this tag, the source sub-tab, then one identifier a line.
inline constexpr const char* kDragTag = "vantrel-transfers";
// In the order type, status, name, size. They add up to 360, the minimum width loadView gives the
// view.
inline constexpr int kColumnWidths[] = {34, 50, 186, 90};

// Seconds as the panel keeps them: whole, never negative, NaN or beyond the range.
uint64_t wholeSeconds(double seconds, bool valid) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0. The upper limit lies just below 2^64 (about 1.845e19), where the conversion would be
  // undefined. A rest of 0.5 seconds becomes 0, which the panel shows as "---".
  if (!valid || !(seconds > 0)) return 0;
  if (seconds >= 1.8e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(seconds);
}

}  // namespace

// Only the table factory is kept from the environment; the tables themselves are made in loadView.
TransfersViewController::TransfersViewController(const AppEnvironment& env, std::shared_ptr<Platform::VantrelSDK> sdk,
                                                 std::shared_ptr<Platform::Workspace> workspace)
    : sdk_(std::move(sdk)), workspace_(std::move(workspace)), makeRowTable_(env.makeRowTable) {}

// The tables, panels and selector hold plain pointers to this object. They are unhooked here,
// before the members are destroyed, so that none of them can call back into a half-destroyed
// controller.
TransfersViewController::~TransfersViewController() {
  for (auto& t : tables_)
    if (t) t->setDataSource(nullptr);
  for (auto& p : panels_) p.delegate = nullptr;
  tabSelector_.delegate = nullptr;
  delegate = nullptr;
}

// Nothing shown depends on the services, so no refresh is needed; the next click uses the new
// ones.
void TransfersViewController::setServices(std::shared_ptr<Platform::VantrelSDK> sdk,
                                          std::shared_ptr<Platform::Workspace> workspace) {
  sdk_ = std::move(sdk);
  workspace_ = std::move(workspace);
}

QWidget* TransfersViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("Transfers");
  view->setMinimumSize(360, 436);  // the popover's tab area: the sub-tab titles need the whole width
  view->setBorderColor(kTransfersGrey);
  view->setBorderCornerRadius(0);
  view->setBorderWidth(1);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);

  auto* tabSelectorView = new QWidget(view);
  Platform::setParentView(tabSelector_.view(), tabSelectorView);
  // Set after the selector's view is loaded, so its initial selection of uploads isn't reported
  // here. None is needed, since the stack starts on its first page, which is uploads.
  tabSelector_.delegate = this;
  layout->addWidget(tabSelectorView);

  // The notice lies over the tables: both in the same grid cell.
  auto* area = new QWidget(view);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  tabView_ = new QStackedWidget(area);
  std::vector<Platform::RowTable::Column> columns;
  // TransferRow's constructor throws unless its table has exactly four columns, so this count
  // can't change on its own.
  for (size_t c = 0; c < 4; ++c) columns.push_back({kTransferColumns[c], kColumnWidths[c]});
  for (int64_t tab = 1; tab <= 3; ++tab) {
    const size_t i = index(tab);
    auto* page = new QWidget(tabView_);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    tables_[i] = makeRowTable_(columns, kTransferRowHeight);
    pageLayout->addWidget(tables_[i]->widget(), 1);
    panelHosts_[i] = new QWidget(page);
    Platform::setParentView(panels_[i].view(), panelHosts_[i]);
    panels_[i].delegate = this;
    // The completed panel gets the clear button; the other two get the label and the pause or
    // resume button.
    panels_[i].setActiveTransfersMode(tab != kTransfersCompleted);
    pageLayout->addWidget(panelHosts_[i]);
    tabView_->addWidget(page);
  }
  grid->addWidget(tabView_, 0, 0);
  emailConfirmView_ = new QLabel(area);
  emailConfirmView_->setAlignment(Qt::AlignCenter);
  emailConfirmView_->setAutoFillBackground(true);  // hides the tables beneath edge to edge
  QPalette notice = emailConfirmView_->palette();
  notice.setColor(QPalette::Window, QColor(250, 250, 250));
  emailConfirmView_->setPalette(notice);
  grid->addWidget(emailConfirmView_, 0, 0);
  // Created after the notice and with the same parent, so it is stacked above it; in the other
  // order the filled notice would cover it.
  resendConfirmButton_ = new VNTButton(area);
  resendConfirmButton_->setTitle(QCoreApplication::translate("Localizable", "RESEND CONFIRMATION E-MAIL"));
  resendConfirmButton_->setFixedSize(240, 30);
  resendConfirmButton_->setTextColor(AppFlavor::mainAppColor());
  resendConfirmButton_->action = [this](VNTButton&) { resendButtonClicked(); };
  grid->addWidget(resendConfirmButton_, 0, 0, Qt::AlignHCenter | Qt::AlignBottom);
  layout->addWidget(area, 1);

  // The same look updateState gives for state 0. It returns early while the state is unchanged, so
  // it can't be relied on to set this up.
  emailConfirmView_->setPixmap(QPixmap());
  emailConfirmView_->hide();
  resendConfirmButton_->hide();

  // Empty lists: no badges, no completed panel.
  panelHosts_[index(kTransfersCompleted)]->hide();
  // Connected only now that all three tables are stored, because the data source methods find the
  // sub-tab by searching tables_.
  for (auto& t : tables_) t->setDataSource(this);
  tables_[index(kTransfersUploads)]->setAcceptsDrops(true);
  tables_[index(kTransfersDownloads)]->setAcceptsDrops(true);
  tables_[index(kTransfersCompleted)]->setDoubleAction([this](int row) { doubleClickTableView(row); });

  return view;
}

Platform::RowTable& TransfersViewController::tableView(int64_t subTab) {
  view();
  return *tables_[index(subTab)];
}

TransfersControlPanelViewController& TransfersViewController::controlPanel(int64_t subTab) {
  view();
  return panels_[index(subTab)];
}

int64_t TransfersViewController::shownTabViewItem() const { return tabView_ ? tabView_->currentIndex() : -1; }

// Compares addresses, so a table that isn't one of the three gives 0, which the data source
// methods answer with no rows, cells or drag data.
int64_t TransfersViewController::subTabOf(const Platform::RowTable& table) const {
  for (int64_t tab = 1; tab <= 3; ++tab)
    if (tables_[index(tab)].get() == &table) return tab;
  return 0;
}

// Any number other than uploads and downloads means the completed list.
TransfersViewController::List& TransfersViewController::listOf(int64_t subTab) {
  return subTab == kTransfersUploads ? uploads : subTab == kTransfersDownloads ? downloads : completed;
}

// --- Lists ---

void TransfersViewController::setUploads(const List& transfers) { __setList(kTransfersUploads, transfers); }
void TransfersViewController::setDownloads(const List& transfers) { __setList(kTransfersDownloads, transfers); }
void TransfersViewController::setCompleted(const List& transfers) { __setList(kTransfersCompleted, transfers); }

namespace {

// A selected row is found again by its transfer: the identifier, or for a
// transfer without one the object itself.
bool sameTransfer(const Platform::VNTTransfer& a, const Platform::VNTTransfer& b) {
  return a.identifier.empty() || b.identifier.empty() ? &a == &b : a.identifier == b.identifier;
}

}  // namespace

// Remembers the selected transfers, builds the new rows, reloads as little as possible and then
// restores the selection. The transfers are remembered rather than the rows because building the
// new set can destroy old rows. Between that step and the assignment to rows_, the old pointers
// may only be compared, not followed.
void TransfersViewController::__setList(int64_t subTab, const List& transfers) {
  listOf(subTab) = transfers;
  view();
  const size_t i = index(subTab);
  Platform::RowTable& table = *tables_[i];
  std::vector<Transfer> selected;
  for (int n : table.selectedRowIndexes())
    if (n >= 0 && size_t(n) < rows_[i].size()) selected.push_back(rows_[i][n]->transfer());
  std::vector<int> changed;
  std::vector<TransferRow*> rows = __transferRowsFromTransfers(subTab, transfers, selected, changed);
  // Progress alone keeps the rows and their cells: only rows with new cells are asked again.
  if (rows == rows_[i]) {
    for (int n : changed) table.reloadRow(n);
  } else {
    rows_[i] = std::move(rows);
    table.reloadData();
  }
  // Indexes are worked out afresh because rows may have moved: with B selected in A, B, C, a new
  // list B, C selects index 0. The inner break keeps an index from being added twice.
  std::vector<int> reselect;
  for (size_t n = 0; n < rows_[i].size(); ++n)
    for (const Transfer& t : selected)
      if (sameTransfer(*rows_[i][n]->transfer(), *t)) {
        reselect.push_back(int(n));
        break;
      }
  table.selectRowIndexes(reselect, false);
  const auto count = static_cast<int64_t>(transfers.size());
  if (subTab == kTransfersUploads) tabSelector_.showBadgeForUploadCount(count);
  if (subTab == kTransfersDownloads) tabSelector_.showBadgeForDownloadCount(count);
  // Four completed transfers leave the panel hidden; the fifth brings it up.
  if (subTab == kTransfersCompleted) panelHosts_[i]->setVisible(count >= 5);
}

// Returns the rows in list order, leaving out null entries, and puts into changed the positions
// whose cells are new. A transfer with an identifier gets its row from the cache or adds one; a
// transfer without one gets a new row at every update, since there is no key to find the old one
// by.
std::vector<TransferRow*> TransfersViewController::__transferRowsFromTransfers(int64_t subTab, const List& transfers,
                                                                               const std::vector<Transfer>& selected,
                                                                               std::vector<int>& changed) {
  const size_t i = index(subTab);
  auto& cache = cache_[i];
  std::vector<std::unique_ptr<TransferRow>> fresh;
  std::vector<TransferRow*> result;
  std::set<std::string> listed;
  for (const Transfer& t : transfers) {
    if (!t) continue;
    TransferRow* row = nullptr;
    const bool cached = !t->identifier.empty();
    QWidget* cellsBefore = nullptr;
    if (cached) {
      listed.insert(t->identifier);
      auto it = cache.find(t->identifier);
      if (it != cache.end()) {
        row = it->second.get();
        // Taken before setTransfer, which may replace the cells. It stays null for a new row, so
        // new rows count as changed too.
        cellsBefore = row->typeView();
        row->setTransfer(t);
      }
    }
    if (!row) {
      const bool isSelected =
          std::any_of(selected.begin(), selected.end(), [&](const Transfer& s) { return sameTransfer(*s, *t); });
      auto made = std::make_unique<TransferRow>(t, *tables_[i], isSelected);
      row = made.get();
      if (cached)
        cache[t->identifier] = std::move(made);
      else
        fresh.push_back(std::move(made));
    }
    if (subTab == kTransfersCompleted) {
      row->setShowCancelButton(true);
      row->setSelected(false);
    } else {
      row->setShowPauseResumeButton(!transfersPaused);
    }
    row->delegate = this;
    // Compared only after the setters above, because setTransfer, setShowCancelButton and
    // setSelected can each rebuild the cells. One cell is enough to tell, as a rebuild replaces
    // all four.
    if (row->typeView() != cellsBefore) changed.push_back(int(result.size()));
    result.push_back(row);
  }
  // Rows whose transfer left this list go; so do last update's uncached rows.
  std::erase_if(cache, [&](const auto& entry) { return !listed.count(entry.first); });
  // The old uncached rows are freed only here, after all new ones exist. Freed earlier, their
  // memory could be reused for a new row, and the pointer comparison in __setList would take it
  // for the old one.
  uncached_[i] = std::move(fresh);
  return result;
}

// The flag is also stored because __transferRowsFromTransfers applies it to rows made or reused
// later. Completed rows have no part in this.
void TransfersViewController::setTransfersPaused(bool paused) {
  transfersPaused = paused;
  view();
  for (int64_t tab : {kTransfersUploads, kTransfersDownloads}) {
    for (TransferRow* row : rows_[index(tab)]) row->setShowPauseResumeButton(!paused);
    panels_[index(tab)].setTransfersPaused(paused);
  }
}

void TransfersViewController::updateUploadThroughput(double kbps) {
  uploadThroughput = kbps;
  controlPanel(kTransfersUploads).setTransferSpeed(kbps);
}

void TransfersViewController::updateDownloadThroughput(double kbps) {
  downloadThroughput = kbps;
  controlPanel(kTransfersDownloads).setTransferSpeed(kbps);
}

void TransfersViewController::updateUploadTimeRemaining(double seconds, bool valid) {
  // The value is kept as it was given; only the panel gets the whole, clamped seconds.
  uploadTimeRemaining = {seconds, valid};
  controlPanel(kTransfersUploads).setSecondsLeft(wholeSeconds(seconds, valid));
}

void TransfersViewController::updateDownloadTimeRemaining(double seconds, bool valid) {
  downloadTimeRemaining = {seconds, valid};
  controlPanel(kTransfersDownloads).setSecondsLeft(wholeSeconds(seconds, valid));
}

// --- Sub-tabs and selection ---

void TransfersViewController::showTab(int64_t subTab, const std::optional<std::string>& transfer) {
  view();
  tabSelector_.selectTab(subTab);
  if (!transfer) return;
  // Any number other than 1 and 2 looks for the transfer among the completed ones.
  const int64_t tab = subTab == 1 || subTab == 2 ? subTab : kTransfersCompleted;
  Platform::RowTable& table = *tables_[index(tab)];
  std::vector<int> matching;
  const auto& rows = rows_[index(tab)];
  for (size_t n = 0; n < rows.size(); ++n) {
    const bool match = rows[n]->transfer()->identifier == *transfer;
    rows[n]->setSelected(match);
    if (match) matching.push_back(int(n));
  }
  table.selectRowIndexes(matching, false);
  // setSelected may have rebuilt the cells of rows that gained or lost the selection, so the table
  // has to fetch them again before it scrolls to the first match.
  table.reloadData();
  if (!matching.empty()) table.scrollRowToVisible(matching.front());
}

void TransfersViewController::transfersTabSelectorDidSelectTab(TransfersTabSelectorViewController&, int64_t tab) {
  // The stack counts pages from 0, the sub-tabs from 1. Other numbers leave the current page
  // showing.
  if (tabView_ && tab >= 1 && tab <= 3) tabView_->setCurrentIndex(int(tab - 1));
}

void TransfersViewController::updateState() {
  // State 1 asks for the e-mail confirmation, 2 means loading and 0 shows the tables. Confirmation
  // is asked first and so wins if both apply; without a delegate the state is 0. The early return
  // below saves loading the images again on each call.
  int64_t next = 0;
  if (delegate && delegate->transfersViewControllerEmailNeedsConfirmation())
    next = 1;
  else if (delegate && delegate->transfersViewControllerLoading())
    next = 2;
  if (next == state_) return;
  state_ = next;
  view();
  emailConfirmView_->setPixmap(next == 1   ? vnt_imageNamed("transfers_needs_confirm.pdf")
                               : next == 2 ? vnt_imageNamed("transfers_loading.pdf")
                                           : QPixmap());
  emailConfirmView_->setVisible(next != 0);
  resendConfirmButton_->setVisible(next == 1);
}

void TransfersViewController::resendButtonClicked() {
  // Either service may be null, and the page needs both.
  if (!sdk_ || !workspace_) return;
  openResendConfirmationPage(*workspace_, *sdk_);
}

// Only a folder, and only in the file manager: whatever else sits at that path stays closed.
void TransfersViewController::doubleClickTableView(int clickedRow) {
  const auto& rows = rows_[index(kTransfersCompleted)];
  if (clickedRow < 0 || size_t(clickedRow) >= rows.size() || !workspace_) return;
  // For /data/docs/a.txt this is /data/docs; a bare file name has no parent and gives an empty
  // path, which opens nothing. The error_code form of is_directory returns false on a failed
  // lookup instead of throwing.
  const std::filesystem::path folder = std::filesystem::path(rows[clickedRow]->transfer()->fileURL).parent_path();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  workspace_->openFile(folder.string());
}

// --- Table data source ---

int TransfersViewController::numberOfRows(Platform::RowTable& table) {
  const int64_t tab = subTabOf(table);
  return tab ? int(rows_[index(tab)].size()) : 0;
}

QWidget* TransfersViewController::viewForCell(Platform::RowTable& table, const std::string& column, int row) {
  const int64_t tab = subTabOf(table);
  if (!tab || row < 0 || size_t(row) >= rows_[index(tab)].size()) return nullptr;
  TransferRow* r = rows_[index(tab)][row];
  // Odd rows are dark, so row 0 is light and row 1 dark. It is set at every request because a
  // row's position can change between updates.
  r->setDarkBackground(row % 2 == 1);
  if (column == "type") return r->typeView();
  if (column == "status") return r->statusView();
  if (column == "name") return r->nameView();
  if (column == "size") return r->sizeView();
  return nullptr;
}

// A row is its TransferRow: a list with one transfer fewer moves rows rather than cells.
const void* TransfersViewController::rowIdentity(Platform::RowTable& table, int row) {
  const int64_t tab = subTabOf(table);
  if (!tab || row < 0 || size_t(row) >= rows_[index(tab)].size()) return nullptr;
  return rows_[index(tab)][row];
}

// Clicks, Ctrl-clicks and keys alike: the highlighted rows are the selected ones.
void TransfersViewController::selectionDidChange(Platform::RowTable& table) {
  const int64_t tab = subTabOf(table);
  if (!tab) return;
  const std::vector<int> selected = table.selectedRowIndexes();
  const auto& rows = rows_[index(tab)];
  for (size_t n = 0; n < rows.size(); ++n) {
    // binary_search relies on the table giving its indexes in ascending order. Rows that already
    // match are skipped, since setSelected rebuilds the cells on a change and the table must then
    // reload that row.
    const bool want = std::binary_search(selected.begin(), selected.end(), int(n));
    if (rows[n]->selected() == want) continue;
    rows[n]->setSelected(want);
    table.reloadRow(int(n));
  }
}

QByteArray TransfersViewController::dragDataForRows(Platform::RowTable& table, const std::vector<int>& dragged) {
  const int64_t tab = subTabOf(table);
  if (!tab) return {};
  // Table rows are the shown rows, which leave out empty list entries.
  const std::vector<TransferRow*>& shown = rows_[index(tab)];
  // Rows a and b dragged in uploads give four lines: vantrel-transfers, 1, a, b. acceptDrop reads
  // this same layout, so both must change together.
  QByteArray data = QByteArray(kDragTag) + "\n" + QByteArray::number(qlonglong(tab));
  for (int n : dragged) {
    // A transfer without an identifier could not be found again at the drop.
    if (n < 0 || size_t(n) >= shown.size() || shown[n]->transfer()->identifier.empty()) return {};
    data += "\n" + QByteArray::fromStdString(shown[n]->transfer()->identifier);
  }
  return data;
}

// Only our own rows, dropped in the table they came from, and only while every
// one of them is still listed there.
bool TransfersViewController::acceptDrop(Platform::RowTable& table, const QByteArray& data, int row) {
  const int64_t tab = subTabOf(table);
  if (tab != kTransfersUploads && tab != kTransfersDownloads) return false;
  const QList<QByteArray> lines = data.split('\n');
  // Three lines are the least a valid drag has: the tag, the sub-tab and one identifier. The
  // sub-tab must match, so a row from uploads can't land in downloads.
  if (lines.size() < 3 || lines[0] != kDragTag || lines[1] != QByteArray::number(qlonglong(tab))) return false;
  const List& list = listOf(tab);
  std::set<std::string> wanted;
  for (qsizetype n = 2; n < lines.size(); ++n) wanted.insert(lines[n].toStdString());
  // Filled by walking the list, so the moved transfers keep their list order whatever order the
  // drag data names them in.
  List moved;
  for (const Transfer& t : list)
    if (t && !t->identifier.empty() && wanted.count(t->identifier)) moved.push_back(t);
  // wanted is a set, so equal sizes mean that each identifier was found once. One that has left
  // the list since the drag began makes moved shorter, and the whole drop is refused.
  if (moved.size() != wanted.size() || wanted.count("")) return false;
  const std::vector<TransferRow*>& shown = rows_[index(tab)];
  // The transfer at the drop position before the move; null if the row is negative or past the
  // last one, as in a drop at the end.
  const Transfer reference = row >= 0 && size_t(row) < shown.size() ? shown[row]->transfer() : nullptr;
  if (!delegate) return true;
  if (tab == kTransfersUploads)
    delegate->transfersViewControllerMovedUploads(*this, moved, reference);
  else
    delegate->transfersViewControllerMovedDownloads(*this, moved, reference);
  return true;
}

// --- Row and panel callbacks ---

void TransfersViewController::__forget(int64_t subTab, const Transfer& transfer) {
  if (transfer && !transfer->identifier.empty()) cache_[index(subTab)].erase(transfer->identifier);
}

void TransfersViewController::transferRowDidCancel(TransferRow& row) {
  const Transfer transfer = row.transfer();  // the row may go below
  // Read before cancel for the same reason as the transfer: the call may lead to a new list that
  // destroys the row.
  const bool completedRow = subTabOf(row.tableView()) == kTransfersCompleted;
  transfer->cancel();
  if (completedRow) {
    // The row stays listed until the new list arrives; only the cache lets go of it.
    auto& cache = cache_[index(kTransfersCompleted)];
    if (auto it = cache.find(transfer->identifier); it != cache.end()) {
      // Ownership moves over instead of ending, because rows_ still points to the row. The next
      // update of this list frees it, and if the identifier turns up again it gets a new row. A
      // row without an identifier is in uncached_ already, so the lookup finds nothing.
      uncached_[index(kTransfersCompleted)].push_back(std::move(it->second));
      cache.erase(it);
    }
  }
}

void TransfersViewController::transferRowDidPause(TransferRow& row) { row.transfer()->pause(); }

void TransfersViewController::transferRowDidResume(TransferRow& row) { row.transfer()->unpause(); }

void TransfersViewController::transferRowDidRetry(TransferRow& row) {
  // A copy of the shared pointer keeps the transfer alive even if the delegate changes the lists
  // and the row goes away during the call.
  const Transfer transfer = row.transfer();
  if (!delegate) return;
  if (transfer->type == 1)
    delegate->transfersViewControllerRestartedUpload(*this, transfer);
  else
    delegate->transfersViewControllerRestartedDownload(*this, transfer);
}

void TransfersViewController::transfersControlPanelDidPauseAll(TransfersControlPanelViewController&) {
  // Only the request goes out; buttons and rows change when setTransfersPaused is called.
  if (delegate) delegate->transfersViewControllerDidPauseTransfers(*this, true);
}

void TransfersViewController::transfersControlPanelDidResumeAll(TransfersControlPanelViewController&) {
  if (delegate) delegate->transfersViewControllerDidPauseTransfers(*this, false);
}

void TransfersViewController::transfersControlPanelDidClearAll(TransfersControlPanelViewController& panel) {
  if (&panel != &panels_[index(kTransfersCompleted)]) return;
  // The rows stay until the empty list arrives; they just leave the cache.
  auto& cache = cache_[index(kTransfersCompleted)];
  // Moved before the delegate is told, since it may set the new list during the call, and that
  // update frees what is in uncached_. Dropping the rows here instead would leave rows_ pointing
  // at destroyed objects.
  for (auto& entry : cache) uncached_[index(kTransfersCompleted)].push_back(std::move(entry.second));
  cache.clear();
  if (delegate) delegate->transfersViewControllerDidClearCompleted(*this);
}

}  // namespace Vantrel
