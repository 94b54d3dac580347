/*
 * Fills the marketplace pane's two tables from lists pushed in by its owner and starts the
 * installs and uninstalls asked for there. Installer pushes store their list and request a
 * rebuild, which sorts the rows into sections, lays them out as one flat list, notifies, reloads
 * the table and updates the badges. License pushes rebuild the purchases table at once. The tables
 * read lists of plain pointers, while the rows are owned elsewhere; replaced rows wait in a
 * retired list until their table has reloaded.
 */
#include "app/views/MarketplaceViewController.h"

#include <QGridLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/Images.h"
#include "app/Localized.h"
#include "app/VNTLogEvent.h"
#include "app/VNTView.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {
namespace {

inline constexpr QColor kMarketplaceGrey(151, 151, 151);
inline constexpr QColor kListGrey(233, 233, 233);
inline constexpr const char* kMarketplaceColumn = "row";

std::string localizedString(const char* text) { return localized(text).toStdString(); }

// A product without a name gives an empty string, which sorts ahead of the named ones.
std::string nameOf(const InstallerViewController& row) { return row.installer()->name.value_or(std::string()); }

}  // namespace

MarketplaceViewController::~MarketplaceViewController() {
  *alive_ = false;
  // The tables are null if the view was never loaded. Clearing the data source first keeps a table
  // from asking this object for rows while it is torn down.
  for (auto* t : {purchasesTable_.get(), installersTable_.get()})
    if (t) t->setDataSource(nullptr);
  // The tables go first: they hand the rows' views back, which the rows then delete.
  purchasesTable_.reset();
  installersTable_.reset();
  // The bar and the dividers are members and outlive this body, so they are made to forget this
  // object before it is gone.
  tabSelector_.delegate = nullptr;
  newDivider_.delegate = nullptr;
  updatesDivider_.delegate = nullptr;
  delegate = nullptr;
}

// Only the tab bar takes over the new SDK. Rows copy the services when they are made, so rows that
// already exist keep the old ones; set the services before the first lists arrive.
void MarketplaceViewController::setServices(MarketplaceServices services) {
  services_ = std::move(services);
  tabSelector_.setSDK(services_.sdk);
}

QWidget* MarketplaceViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("Marketplace");
  view->setBorderColor(kMarketplaceGrey);
  view->setBorderCornerRadius(0);
  view->setBorderWidth(1);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  auto* tabSelectorView = new QWidget(view);
  Platform::setParentView(tabSelector_.view(), tabSelectorView);
  // Only now: the bar's own first selection at its load is not ours to follow.
  tabSelector_.delegate = this;
  layout->addWidget(tabSelectorView);

  auto* area = new QWidget(view);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  tabView_ = new QStackedWidget(area);
  // The order matters: the page index is the sub-tab number minus one, so purchases (1) must
  // become page 0 and installers (2) page 1.
  for (auto* table : {&purchasesTable_, &installersTable_}) {
    *table = makeRowTable_({{kMarketplaceColumn, kMarketplaceTableWidth}}, kMarketplaceRowHeight);
    QWidget* w = (*table)->widget();
    QPalette p = w->palette();
    p.setColor(QPalette::Base, kListGrey);
    p.setColor(QPalette::Window, kListGrey);
    w->setPalette(p);
    w->setAutoFillBackground(true);
    tabView_->addWidget(w);
    (*table)->setDataSource(this);
  }
  grid->addWidget(tabView_, 0, 0);
  // The notice shares the tables' grid cell and is created after them, so when shown it lies on
  // top of them instead of taking space beside them.
  backgroundView_ = new QLabel(area);
  backgroundView_->setAlignment(Qt::AlignCenter);
  backgroundView_->setAutoFillBackground(true);
  QPalette notice = backgroundView_->palette();
  notice.setColor(QPalette::Window, QColor(250, 250, 250));
  backgroundView_->setPalette(notice);
  backgroundView_->hide();
  grid->addWidget(backgroundView_, 0, 0);
  layout->addWidget(area, 1);

  // The four dividers are members that every rebuild uses again, so their types and delegates are
  // set just once. Only the first two have a button click to report here.
  newDivider_.setType(ListDividerTypeNew);
  newDivider_.delegate = this;
  updatesDivider_.setType(ListDividerTypeUpdates);
  updatesDivider_.delegate = this;
  installedDivider_.setType(ListDividerTypeInstalled);
  notInstalledDivider_.setType(ListDividerTypeNotInstalled);
  for (auto* d : {&newDivider_, &updatesDivider_, &installedDivider_, &notInstalledDivider_}) d->view();
  // The bar chose its tab before the delegate was set, so the page is read from it here: tab 1
  // gives page 0.
  tabView_->setCurrentIndex(int(tabSelector_.selectedTab() - 1));
  return view;
}

// Gives 0 for purchases and 1 for installers, or -1 while the view has not been loaded.
int64_t MarketplaceViewController::shownPage() const { return tabView_ ? tabView_->currentIndex() : -1; }

// Any type besides the first three falls through to the not-installed divider, unknown values
// included.
ListDividerViewController& MarketplaceViewController::divider(uint64_t type) {
  switch (type) {
    case ListDividerTypeNew: return newDivider_;
    case ListDividerTypeUpdates: return updatesDivider_;
    case ListDividerTypeInstalled: return installedDivider_;
    default: return notInstalledDivider_;
  }
}

// With a scheduler its clock also decides whether a card has expired, so both follow the same
// time.
std::chrono::system_clock::time_point MarketplaceViewController::now() const {
  return services_.scheduler ? services_.scheduler->now() : std::chrono::system_clock::now();
}

// --- Pushes from the hub ---

void MarketplaceViewController::setLoggedIn(bool in, const std::shared_ptr<Platform::VNTUserSession>& session) {
  loggedIn = in;
  if (in) {
    userSession_ = session;
    return;
  }
  userSession_.reset();
  // The rows are retired, not deleted, because the table and the section lists still point at
  // them. No rebuild is requested here, so they live until the next one.
  for (auto& [id, row] : installerVCDictionary_) retiredInstallerRows_.push_back(std::move(row));
  installerVCDictionary_.clear();
  // After the next login, new and updated products are announced afresh.
  installersAlreadyNotified_.clear();
}

// Matches rows to the list by ID. With rows for B and C, the list {A, B} makes a row for A, keeps
// B's row with the installer it already had, and retires C's. Null entries are skipped.
void MarketplaceViewController::updateInstallers(const Installers& list) {
  installers = list;
  std::set<std::string> listed;
  for (const auto& inst : list) {
    if (!inst) continue;
    listed.insert(inst->ID);
    auto it = installerVCDictionary_.find(inst->ID);
    if (it != installerVCDictionary_.end()) {
      // Cleared only for now: the rebuild sets it again for rows that end up in the updates
      // section.
      it->second->setIsUpdate(false);
      continue;
    }
    auto row = std::make_unique<InstallerViewController>(inst, services_);
    row->delegate = this;
    installerVCDictionary_[inst->ID] = std::move(row);
  }
  for (auto it = installerVCDictionary_.begin(); it != installerVCDictionary_.end();) {
    if (listed.count(it->first)) {
      ++it;
      continue;
    }
    // The row lists of the last rebuild still point at this row, so it has to survive until the
    // next one has replaced them.
    retiredInstallerRows_.push_back(std::move(it->second));
    it = installerVCDictionary_.erase(it);
  }
  __updateInstallerViewControllers();
}

void MarketplaceViewController::updateInstallerUpdates(const Installers& v) {
  installerUpdates = v;
  updateIDs_ = Platform::installerIDs(v);
  __updateInstallerViewControllers();
}

void MarketplaceViewController::updateNewInstallers(const Installers& v) {
  newInstallers = v;
  newIDs_ = Platform::installerIDs(v);
  __updateInstallerViewControllers();
}

void MarketplaceViewController::updateNotInstalled(const Installers& v) {
  notInstalled = v;
  notInstalledIDs_ = Platform::installerIDs(v);
  __updateInstallerViewControllers();
}

InstallerViewController* MarketplaceViewController::rowForID(const std::string& id) const {
  auto it = installerVCDictionary_.find(id);
  return it == installerVCDictionary_.end() ? nullptr : it->second.get();
}

// Keeps the order of the IDs and drops those without a row as well as repeats: {a, x, b, a} with
// rows for a and b gives {a, b}.
std::vector<InstallerViewController*> MarketplaceViewController::__rowsFor(const std::vector<std::string>& ids) const {
  std::vector<InstallerViewController*> rows;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    InstallerViewController* row = rowForID(id);
    if (row && seen.insert(id).second) rows.push_back(row);
  }
  return rows;
}

// --- The installers table ---

void MarketplaceViewController::__updateInstallerViewControllers() {
  // The flag stays set until the rebuild starts, so several pushes in a row share one queued
  // rebuild, which reads whatever lists are current by then.
  if (updatingInstallerViewControllers_) return;
  updatingInstallerViewControllers_ = true;
  // Without a scheduler the rebuild runs right away, inside the caller.
  if (!services_.scheduler) return __rebuild();
  // The queued block may run after this object is gone; the weak pointer has then expired and the
  // block does nothing.
  std::weak_ptr<bool> alive = alive_;
  services_.scheduler->post([this, alive] {
    if (alive.lock()) __rebuild();
  });
}

void MarketplaceViewController::__rebuild() {
  // Cleared before any work, so that a push arriving during the rebuild queues another one instead
  // of being swallowed.
  updatingInstallerViewControllers_ = false;
  ++rebuilds_;
  // Creates the tables if need be; the reload below needs them.
  view();
  // The sections as they stand now: IDs pushed before their rows existed are found here.
  new_ = __rowsFor(newIDs_);
  updates_ = __rowsFor(updateIDs_);
  notInstalled_ = __rowsFor(notInstalledIDs_);
  // Every installer the SDK lists in a section is not up to date, whether it
  // gets a row there or not.
  std::set<std::string> taken;
  for (const auto* list : {&new_, &updates_, &notInstalled_}) {
    for (InstallerViewController* row : *list) {
      taken.insert(row->installer()->ID);
      if (row->isUpToDate()) row->setIsUpToDate(false);
    }
  }
  auto expired = [](InstallerViewController* row) { return row->installer()->isExpired; };
  // The IDs were collected before this step, so an expired product listed only as new gets no row
  // at all instead of turning up among the installed ones. Updates are not filtered, so expired
  // products stay there.
  std::erase_if(new_, expired);
  std::erase_if(notInstalled_, expired);
  {
    // A row has one place in the table: an installer the SDK lists in two
    // sections stays in the first that shows it.
    std::set<InstallerViewController*> placed(new_.begin(), new_.end());
    // Expired rows are already out of the new section, so an expired product listed as both new
    // and updated is placed under updates. A current one stays under new and leaves updates.
    for (auto* list : {&updates_, &notInstalled_}) {
      std::erase_if(*list, [&](InstallerViewController* row) { return placed.count(row) > 0; });
      placed.insert(list->begin(), list->end());
    }
  }
  // Built after the duplicates are gone, so a row shown under new does not count as an update. The
  // setter is called only where the value changes.
  const std::set<InstallerViewController*> updating(updates_.begin(), updates_.end());
  for (auto& [id, row] : installerVCDictionary_)
    if (row->isUpdate() != bool(updating.count(row.get()))) row->setIsUpdate(updating.count(row.get()) > 0);
  std::vector<InstallerViewController*> installed;
  // Whatever none of the three pushed sections lists counts as installed.
  for (auto& [id, row] : installerVCDictionary_) {
    if (taken.count(id)) continue;
    installed.push_back(row.get());
    if (!row->isUpToDate()) {
      row->setIsUpToDate(true);
      installersAlreadyNotified_[id] = true;
    }
  }

  // The table still shows these separators' views until it reloads, so they are retired like the
  // rows.
  for (auto& s : installerSeparators_) retiredInstallerRows_.push_back(std::move(s));
  installerSeparators_.clear();
  installerRows_.clear();
  // The order of these four calls is the order of the sections on screen.
  __addInstallerViewControllersWithDivider(new_, newDivider_);
  __addInstallerViewControllersWithDivider(updates_, updatesDivider_);
  __addInstallerViewControllersWithDivider(notInstalled_, notInstalledDivider_);
  __addInstallerViewControllersWithDivider(installed, installedDivider_);
  if (!installerRows_.empty()) {
    installerSeparators_.push_back(std::make_unique<ListSeparatorViewController>());
    installerRows_.push_back(installerSeparators_.back().get());
  }

  // Once recorded, a product is not announced again until a logout clears the record.
  std::vector<InstallerViewController*> fresh, updated;
  for (InstallerViewController* row : new_)
    if (!installersAlreadyNotified_.count(row->installer()->ID)) fresh.push_back(row);
  for (InstallerViewController* row : updates_)
    if (!installersAlreadyNotified_.count(row->installer()->ID)) updated.push_back(row);
  __notifyAboutInstallers(fresh, updated);

  installersTable_->reloadData();
  // Must follow the reload: until then the table can still hold the views of these rows.
  retiredInstallerRows_.clear();
  for (ViewController* vc : installerRows_)
    if (auto* row = dynamic_cast<InstallerViewController*>(vc)) row->createTrackingArea();
  __updateBadges();
}

// Adds nothing for an empty section, not even its divider. Rows A, B and C become divider, A,
// separator, B, separator, C. Names compare by byte, so "Zeta" comes before "alpha", and equal
// names keep their order. The rows are a copy, so sorting leaves the section lists alone.
void MarketplaceViewController::__addInstallerViewControllersWithDivider(std::vector<InstallerViewController*> rows,
                                                                         ListDividerViewController& divider) {
  if (rows.empty()) return;
  std::stable_sort(rows.begin(), rows.end(),
                   [](InstallerViewController* a, InstallerViewController* b) { return nameOf(*a) < nameOf(*b); });
  installerRows_.push_back(&divider);
  installerRows_.push_back(rows.front());
  for (size_t i = 1; i < rows.size(); ++i) {
    // The separators are held by pointer, so the plain pointers in the row list stay valid when
    // this vector grows.
    installerSeparators_.push_back(std::make_unique<ListSeparatorViewController>());
    installerRows_.push_back(installerSeparators_.back().get());
    installerRows_.push_back(rows[i]);
  }
}

// Sends at most one notification per rebuild, and new purchases take precedence: with one new
// product and three updates only the purchase is announced.
void MarketplaceViewController::__notifyAboutInstallers(const std::vector<InstallerViewController*>& fresh,
                                                        const std::vector<InstallerViewController*>& updated) {
  if (auto* n = services_.notifications.get()) {
    if (!fresh.empty()) {
      n->vnt_scheduledNotificationWithTitle(
          localizedString("Thank You!"),
          localizedString(fresh.size() == 1 ? "Your new purchase is available for download"
                                            : "Your new purchases are available for download"),
          std::nullopt, VNTUserNotificationTypeUpdateAvailable);
    } else if (updated.size() == 1) {
      const auto& inst = *updated.front()->installer();
      const std::string text = localizedFormat("%@ has an update", inst.name.value_or("-"));
      n->vnt_scheduledNotificationWithTitle(localizedString("Update Available"), text, std::string("Update"), inst.ID,
                                            std::nullopt, VNTUserNotificationTypeUpdateAvailable);
    } else if (updated.size() > 1) {
      n->vnt_scheduledNotificationWithTitle(localizedString("Updates Available"),
                                            localizedString("You have some updates in your Vantrel account"),
                                            std::nullopt, VNTUserNotificationTypeUpdateAvailable);
    }
  }
  // Both lists are recorded, whichever notification went out and even if there is no notification
  // service.
  for (const auto* list : {&fresh, &updated})
    for (InstallerViewController* row : *list) installersAlreadyNotified_[row->installer()->ID] = true;
}

// With two new products, one update and a card warning, the installers badge shows 3, the
// purchases badge 1, and the delegate gets 4.
void MarketplaceViewController::__updateBadges() {
  const int64_t n = int64_t(updates_.size() + new_.size());
  const bool w = purchaseWarning_;
  tabSelector_.showBadgeForInstallerCount(n);
  tabSelector_.showBadgeForPurchaseCount(w ? 1 : 0, w);
  if (delegate) delegate->marketplaceViewControllerDidChangeUpdateCount(*this, int(n + (w ? 1 : 0)), w);
}

// --- Installs and uninstalls ---

void MarketplaceViewController::__queueInstallerViewControllersForDownload(const std::vector<InstallerViewController*>& rows) {
  for (InstallerViewController* row : rows) {
    // Keeps a second click, or a button for the whole section, from starting an operation on a
    // product that already has one running.
    if (row->installer()->operationInProgress()) continue;
    row->monitorProgress(row->installer()->downloadAndInstallLatestRevision());
  }
}

// Searches the rows of the last rebuild, so an ID with no row in the table does nothing.
void MarketplaceViewController::downloadAndInstallInstallerWithID(const std::string& id) {
  std::vector<InstallerViewController*> matching;
  for (ViewController* vc : installerRows_) {
    auto* row = dynamic_cast<InstallerViewController*>(vc);
    if (row && !row->installer()->operationInProgress() && row->installer()->ID == id) matching.push_back(row);
  }
  __queueInstallerViewControllersForDownload(matching);
}

void MarketplaceViewController::installerViewControllerNeedsInstallation(InstallerViewController& row) {
  __queueInstallerViewControllersForDownload({&row});
}

// The completion's error is ignored, so the table is rebuilt after a failed uninstall too.
void MarketplaceViewController::installerViewControllerNeedsUninstallation(InstallerViewController& row) {
  std::weak_ptr<bool> alive = alive_;
  // Copied so that the callback can reach the main queue without reading members of this object,
  // which may be gone by then.
  auto scheduler = services_.scheduler;
  // The SDK may call back on another thread: the rebuild request always goes through the main queue.
  row.installer()->uninstallWithCompletionHandler([this, alive, scheduler](std::optional<Platform::VNTError>) {
    auto request = [this, alive] {
      if (alive.lock()) __updateInstallerViewControllers();
    };
    if (scheduler) scheduler->post(request);
    else request();
  });
}

void MarketplaceViewController::installerViewControllerDidInstall(InstallerViewController&) {
  // The session is held weakly; if it has ended, there is nothing to refresh.
  if (auto s = userSession_.lock()) s->updater()->refreshFileMonitors();
}

void MarketplaceViewController::uninstallAll() {
  std::vector<InstallerViewController*> rows;
  for (auto& [id, row] : installerVCDictionary_) rows.push_back(row.get());
  for (InstallerViewController* row : rows) {
    // Holds its own reference, because the connection is checked after the uninstall has been
    // requested.
    const auto installer = row->installer();
    if (installer->operationInProgress()) continue;
    installerViewControllerNeedsUninstallation(*row);
    // Stops at the first product found unconnected. That one has already been asked to uninstall;
    // those after it are left alone.
    if (!installer->isConnected) break;
  }
}

// Looks through all rows held, not just those in the table, so an expired product without a place
// there counts as well. A finished operation does not.
bool MarketplaceViewController::isInstallInProgress() const {
  for (const auto& [id, row] : installerVCDictionary_) {
    const auto& op = row->installer()->overallOperation();
    if (op && !op->isFinished()) return true;
  }
  return false;
}

// The dividers share this callback and are told apart by address. A click covers the section as of
// the last rebuild.
void MarketplaceViewController::listDividerViewControllerHadButtonClick(ListDividerViewController& header, VNTButton&) {
  if (&header == &newDivider_) {
    __queueInstallerViewControllersForDownload(new_);
    if (services_.sdk) VNTLogEvent::logButtonClicked(*services_.sdk, "Install All");
  } else if (&header == &updatesDivider_) {
    __queueInstallerViewControllersForDownload(updates_);
    if (services_.sdk) VNTLogEvent::logButtonClicked(*services_.sdk, "Update All");
  }
}

// --- Purchases ---

void MarketplaceViewController::updateLicenses(const std::vector<Platform::MKTLicense>& list) {
  licenses = list;
  view();
  for (auto& r : purchaseOwned_) retiredPurchaseRows_.push_back(std::move(r));
  purchaseOwned_.clear();
  purchaseRows_.clear();
  // One instant serves all the card checks and the purchase rows, so they can't disagree about the
  // time.
  const auto at = now();
  const auto soon = at + kCardWarningPeriod;
  std::optional<int64_t> finding;
  std::optional<std::string> manageUrl;
  // The first card with a finding, in list order, decides both the warning and its manage link. A
  // card expiring exactly now counts as about to expire, and one expiring exactly at the end of
  // the warning period raises nothing.
  for (const auto& l : list) {
    if (!l.subscription || !l.subscription->paymentProfile) continue;
    const auto& profile = *l.subscription->paymentProfile;
    if (profile.paymentType != "credit_card" || !profile.expiresAt) continue;
    if (*profile.expiresAt < at) finding = kPurchaseAlertCardExpired;
    else if (*profile.expiresAt < soon) finding = kPurchaseAlertCardAboutToExpire;
    if (finding) {
      manageUrl = l.subscription->manageUrl;
      break;
    }
  }
  auto add = [this](std::unique_ptr<ViewController> vc) {
    purchaseRows_.push_back(vc.get());
    purchaseOwned_.push_back(std::move(vc));
  };
  if (finding) {
    // The flag still holds the previous push's result here, so a warning that merely continues is
    // not announced again.
    if (!purchaseWarning_ && services_.notifications) {
      const bool expired = *finding == kPurchaseAlertCardExpired;
      services_.notifications->vnt_scheduledNotificationWithTitle(
          localizedString(expired ? "Your credit card has expired!" : "Your credit card is about to expire!"),
          localizedString("Click here to update it."), manageUrl,
          expired ? VNTUserNotificationTypeCCExpired : VNTUserNotificationTypeCCAboutToExpire);
    }
    add(std::make_unique<ListSeparatorViewController>());
    add(std::make_unique<PurchaseAlertViewController>(*finding, manageUrl.value_or(std::string()), services_));
  }
  // Set after the check above, which needs the old value, and before the badges, which read the
  // new one.
  purchaseWarning_ = finding.has_value();
  std::vector<std::unique_ptr<PurchaseViewController>> rows;
  // A license without a subscription or a manage link gets no row, though its card was still
  // checked above if it has a subscription.
  for (const auto& l : list)
    if (l.subscription && l.subscription->manageUrl) rows.push_back(std::make_unique<PurchaseViewController>(l, services_, at));
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a->productName() < b->productName(); });
  for (auto& r : rows) {
    add(std::make_unique<ListSeparatorViewController>());
    add(std::move(r));
  }
  // The loop moved the rows out, but the vector keeps its size, so this still tells whether there
  // were any. Two purchases give separator, P1, separator, P2, separator.
  if (!rows.empty()) add(std::make_unique<ListSeparatorViewController>());
  purchasesTable_->reloadData();
  retiredPurchaseRows_.clear();
  __updateBadges();
  updateState();
}

// --- State, sub-tabs, tables ---

void MarketplaceViewController::showUpdatesTab() {
  // Loading first makes this pane the bar's delegate, so the page switches along with the
  // selection.
  view();
  tabSelector_.selectTab(kMarketplaceInstallers);
}

void MarketplaceViewController::updateState() {
  // State 1 means loading; without a delegate the state is 0. An unchanged state returns early, so
  // the picture is not loaded again.
  const int64_t next = delegate && delegate->marketplaceViewControllerLoading() ? 1 : 0;
  if (next == state_) return;
  state_ = next;
  view();
  backgroundView_->setPixmap(next == 1 ? vnt_imageNamed("marketplace_loading.pdf") : QPixmap());
  backgroundView_->setVisible(next == 1);
}

void MarketplaceViewController::marketplaceTabSelectorDidSelectTab(MarketplaceTabSelectorViewController&, int64_t tab) {
  // Other tab numbers, and selections made before the pages exist, leave the page as it is.
  if (tabView_ && (tab == kMarketplacePurchases || tab == kMarketplaceInstallers)) tabView_->setCurrentIndex(int(tab - 1));
}

const std::vector<ViewController*>& MarketplaceViewController::rowsOf(Platform::RowTable& table) const {
  return &table == purchasesTable_.get() ? purchaseRows_ : installerRows_;
}

int MarketplaceViewController::numberOfRows(Platform::RowTable& table) { return int(rowsOf(table).size()); }

QWidget* MarketplaceViewController::viewForCell(Platform::RowTable& table, const std::string&, int row) {
  const auto& rows = rowsOf(table);
  return row >= 0 && size_t(row) < rows.size() ? rows[row]->view() : nullptr;
}

// A row outside the list gets the full row height, as do purchases, installers and the card alert;
// only dividers and separators have heights of their own.
int MarketplaceViewController::heightOfRow(Platform::RowTable& table, int row) {
  const auto& rows = rowsOf(table);
  if (row < 0 || size_t(row) >= rows.size()) return kMarketplaceRowHeight;
  if (&table != purchasesTable_.get() && dynamic_cast<ListDividerViewController*>(rows[row])) return kListDividerRowHeight;
  if (dynamic_cast<ListSeparatorViewController*>(rows[row])) return kListSeparatorRowHeight;
  return kMarketplaceRowHeight;
}

}  // namespace Vantrel
