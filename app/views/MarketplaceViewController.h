#pragma once
// The Marketplace pane and the delegate interface through which it reports to
// the hub. Two pages under a sub-tab bar: purchases (the user's subscriptions,
// with a warning row when the payment card has expired or soon will) and
// installers (one row per product, grouped NEW, UPDATES, NOT INSTALLED,
// INSTALLED). It announces newly seen products, keeps the badges, and turns
// install, update and uninstall requests into calls on the SDK's installers.
//
// Rows live in a table keyed by installer ID, made only by updateInstallers
// and kept across pushes. The section setters keep the IDs they are given;
// the rebuild, queued on the main loop so a burst of pushes gives one, looks
// the rows up then, so the order of the pushes does not matter. Every
// installer is announced at most once per sign-in.
//
// Main thread only; the delegate is unretained.
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/RowViewController.h"
#include "app/ViewController.h"
#include "app/views/InstallerViewController.h"
#include "app/views/MarketplaceServices.h"
#include "app/views/MarketplaceTabSelectorViewController.h"
#include "app/views/PurchaseViewController.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/RowTable.h"

#include <QLabel>
#include <QStackedWidget>

namespace Vantrel {

class MarketplaceViewController;

class MarketplaceViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~MarketplaceViewControllerDelegate() = default;
  virtual void marketplaceViewControllerDidChangeUpdateCount(MarketplaceViewController&, int count, bool isWarning) = 0;
  virtual bool marketplaceViewControllerLoading() = 0;
};

inline constexpr int kMarketplaceTableWidth = kMarketplaceRowWidth;
// Credit cards expiring within this time are warned about (30 days).
inline constexpr std::chrono::seconds kCardWarningPeriod{2'592'000};

class MarketplaceViewController : public ViewController,
                                  public MarketplaceTabSelectorDelegate,
                                  public InstallerViewControllerDelegate,
                                  public ListDividerViewControllerDelegate,
                                  public Platform::RowTableDataSource {
 public:
  using Installers = Platform::VNTInstallerList;
  // The tables come from `env`.
  explicit MarketplaceViewController(const AppEnvironment& env) : makeRowTable_(env.makeRowTable) {}
  ~MarketplaceViewController() override;
  void setServices(MarketplaceServices services);

  Unretained<MarketplaceViewControllerDelegate> delegate;

  // Called by the hub.
  void setLoggedIn(bool in, const std::shared_ptr<Platform::VNTUserSession>& session);
  void updateInstallers(const Installers& v);
  void updateInstallerUpdates(const Installers& v);
  void updateNewInstallers(const Installers& v);
  void updateNotInstalled(const Installers& v);
  void updateLicenses(const std::vector<Platform::MKTLicense>& v);
  void downloadAndInstallInstallerWithID(const std::string& id);
  void uninstallAll();
  void showUpdatesTab();
  void updateState();
  bool isInstallInProgress() const;
  int64_t state() const { return state_; }

  // What the hub pushed last, as it pushed it.
  Installers notInstalled, newInstallers, installerUpdates, installers;
  std::vector<Platform::MKTLicense> licenses;
  bool loggedIn = false;

  // The pane's parts (the view loads on first use).
  MarketplaceTabSelectorViewController& tabSelector() { return tabSelector_; }
  Platform::RowTable& installersTableView() { return view(), *installersTable_; }
  Platform::RowTable& purchasesTableView() { return view(), *purchasesTable_; }
  int64_t shownPage() const;
  QLabel* backgroundView() { return view(), backgroundView_.data(); }
  // The rows as the tables list them.
  const std::vector<ViewController*>& installerViewControllers() const { return installerRows_; }
  const std::vector<ViewController*>& purchaseViewControllers() const { return purchaseRows_; }
  const std::vector<InstallerViewController*>& updateViewControllers() const { return updates_; }
  const std::vector<InstallerViewController*>& installerNewViewControllers() const { return new_; }
  const std::vector<InstallerViewController*>& notInstalledViewControllers() const { return notInstalled_; }
  InstallerViewController* rowForID(const std::string& id) const;
  ListDividerViewController& divider(uint64_t type);
  bool purchaseWarning() const { return purchaseWarning_; }
  bool rebuildQueued() const { return updatingInstallerViewControllers_; }
  int rebuilds() const { return rebuilds_; }

  // MarketplaceTabSelectorDelegate
  void marketplaceTabSelectorDidSelectTab(MarketplaceTabSelectorViewController&, int64_t tab) override;
  // InstallerViewControllerDelegate
  void installerViewControllerNeedsInstallation(InstallerViewController& row) override;
  void installerViewControllerNeedsUninstallation(InstallerViewController& row) override;
  void installerViewControllerDidInstall(InstallerViewController& row) override;
  // ListDividerViewControllerDelegate
  void listDividerViewControllerHadButtonClick(ListDividerViewController& header, VNTButton& button) override;
  // RowTableDataSource
  int numberOfRows(Platform::RowTable& table) override;
  QWidget* viewForCell(Platform::RowTable& table, const std::string& column, int row) override;
  int heightOfRow(Platform::RowTable& table, int row) override;
  bool shouldSelectRow(Platform::RowTable&, int) override { return true; }

 protected:
  QWidget* loadView() override;

 private:
  void __updateInstallerViewControllers();
  void __rebuild();
  std::vector<InstallerViewController*> __rowsFor(const std::vector<std::string>& ids) const;
  void __addInstallerViewControllersWithDivider(std::vector<InstallerViewController*> rows,
                                                ListDividerViewController& divider);
  void __notifyAboutInstallers(const std::vector<InstallerViewController*>& fresh,
                               const std::vector<InstallerViewController*>& updated);
  void __queueInstallerViewControllersForDownload(const std::vector<InstallerViewController*>& rows);
  void __updateBadges();
  std::chrono::system_clock::time_point now() const;
  const std::vector<ViewController*>& rowsOf(Platform::RowTable& table) const;

  MarketplaceServices services_;
  std::weak_ptr<Platform::VNTUserSession> userSession_;
  MarketplaceTabSelectorViewController tabSelector_;
  ListDividerViewController newDivider_, updatesDivider_, installedDivider_, notInstalledDivider_;
  const std::function<std::unique_ptr<Platform::RowTable>(std::vector<Platform::RowTable::Column>, int)> makeRowTable_;
  std::unique_ptr<Platform::RowTable> purchasesTable_, installersTable_;
  QPointer<QStackedWidget> tabView_;
  QPointer<QLabel> backgroundView_;

  std::map<std::string, std::unique_ptr<InstallerViewController>> installerVCDictionary_;
  std::vector<std::string> newIDs_, updateIDs_, notInstalledIDs_;
  std::vector<InstallerViewController*> new_, updates_, notInstalled_;
  std::vector<ViewController*> installerRows_;
  std::vector<std::unique_ptr<ListSeparatorViewController>> installerSeparators_;
  std::vector<ViewController*> purchaseRows_;
  std::vector<std::unique_ptr<ViewController>> purchaseOwned_;
  // Rows and separators a table may still show: they go after its next reload.
  std::vector<std::unique_ptr<ViewController>> retiredInstallerRows_, retiredPurchaseRows_;
  std::map<std::string, bool> installersAlreadyNotified_;
  bool updatingInstallerViewControllers_ = false;
  bool purchaseWarning_ = false;
  int64_t state_ = 0;
  int rebuilds_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
