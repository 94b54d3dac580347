#pragma once
// The Marketplace pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and holds the latest
// of what the hub pushes until the pane is built. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class MarketplaceViewController;

class MarketplaceViewControllerDelegate {
 public:
  virtual ~MarketplaceViewControllerDelegate() = default;
  virtual void marketplaceViewControllerDidChangeUpdateCount(MarketplaceViewController&, int count, bool isWarning) = 0;
  virtual bool marketplaceViewControllerLoading() = 0;
};
class MarketplaceViewController : public PlaceholderPane {
 public:
  MarketplaceViewController() : PlaceholderPane("Marketplace") {}
  MarketplaceViewControllerDelegate* delegate = nullptr;
  void showUpdatesTab() { showsUpdatesTab = true; }
  using Installers = std::vector<Platform::VNTInstaller>;
  void updateNotInstalled(const Installers& v) { notInstalled = v; }
  void updateNewInstallers(const Installers& v) { newInstallers = v; }
  void updateInstallerUpdates(const Installers& v) { installerUpdates = v; }
  void updateInstallers(const Installers& v) { installers = v; }
  void updateLicenses(const std::vector<Platform::MKTLicense>& v) { licenses = v; }
  void setLoggedIn(bool in, const std::shared_ptr<Platform::VNTUserSession>&) { loggedIn = in; }
  void updateState() { loading = delegate && delegate->marketplaceViewControllerLoading(); }
  // Installing comes with the real pane; the placeholder shows what was asked.
  void uninstallAll() { uninstallingAll = true; }
  void downloadAndInstallInstallerWithID(const std::string& id) { installing = id; }

  bool showsUpdatesTab = false;
  Installers notInstalled, newInstallers, installerUpdates, installers;
  std::vector<Platform::MKTLicense> licenses;
  bool loggedIn = false;
  bool loading = false;
  bool uninstallingAll = false;
  std::optional<std::string> installing;
};

}  // namespace Vantrel
