#pragma once
// The Marketplace pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and keeps what the hub
// pushes until the pane is built. Main thread only.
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
  void showUpdatesTab() {
    ++updatesTabShown;
    record("showUpdatesTab");
  }
  int updatesTabShown = 0;
  using Installers = std::vector<Platform::VNTInstaller>;
  void updateNotInstalled(const Installers& v) { record("updateNotInstalled:" + std::to_string(v.size())); }
  void updateNewInstallers(const Installers& v) { record("updateNewInstallers:" + std::to_string(v.size())); }
  void updateInstallerUpdates(const Installers& v) { record("updateInstallerUpdates:" + std::to_string(v.size())); }
  void updateInstallers(const Installers& v) { record("updateInstallers:" + std::to_string(v.size())); }
  void updateLicenses(const std::vector<Platform::MKTLicense>& v) { record("updateLicenses:" + std::to_string(v.size())); }
  void setLoggedIn(bool in, const std::shared_ptr<Platform::VNTUserSession>&) {
    record(in ? "setLoggedIn:YES" : "setLoggedIn:NO");
  }
  void updateState() { record("updateState"); }
  void uninstallAll() { record("uninstallAll"); }
  void downloadAndInstallInstallerWithID(const std::string& id) { record("downloadAndInstall:" + id); }
};

}  // namespace Vantrel
