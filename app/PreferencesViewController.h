#pragma once
// The Preferences pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and holds the latest
// of what the hub pushes until the pane is built. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class PreferencesViewController;

class PreferencesViewControllerDelegate {
 public:
  virtual ~PreferencesViewControllerDelegate() = default;
  virtual bool willVantrelLaunchAtStartup() = 0;
  virtual bool preferencesViewControllerWantsVantrelLaunchedAtStartup(PreferencesViewController&, bool launch) = 0;
  virtual void preferencesViewControllerDidSetDownloadCacheSize(PreferencesViewController&, int64_t bytes) = 0;
  virtual void preferencesViewControllerDidModifyArchiveMode(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsLogIn(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsLogOut(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsHelp(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsQuit(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsUninstallAll(PreferencesViewController&) = 0;
};
class PreferencesViewController : public PlaceholderPane {
 public:
  PreferencesViewController() : PlaceholderPane("Settings") {}
  PreferencesViewControllerDelegate* delegate = nullptr;
  void updateWithUser(const std::shared_ptr<Platform::VNTUser>& u) { user = u; }
  void setLoggedIn(bool in) { loggedIn = in; }
  void updateDownloadCacheSize(int64_t bytes) { downloadCacheSize = bytes; }
  std::shared_ptr<Platform::VNTUser> user;
  bool loggedIn = false;
  std::optional<int64_t> downloadCacheSize;
};

}  // namespace Vantrel
