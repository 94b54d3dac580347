#pragma once
// The popover's panes as the hub sees them: each pane's controller and the
// delegate interface through which it reports to the hub. Panes whose content
// is not built yet are placeholders that show their name.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class LoginViewControllerDelegate {
 public:
  virtual ~LoginViewControllerDelegate() = default;
};
class LoginViewController : public PlaceholderPane {
 public:
  LoginViewController() : PlaceholderPane("Sign in") {}
  LoginViewControllerDelegate* delegate = nullptr;
  void clearPassword() { ++passwordClears; }
  int passwordClears = 0;
};

class LoginMfaViewControllerDelegate {
 public:
  virtual ~LoginMfaViewControllerDelegate() = default;
};
class LoginMfaViewController : public PlaceholderPane {
 public:
  LoginMfaViewController() : PlaceholderPane("Verification code") {}
  LoginMfaViewControllerDelegate* delegate = nullptr;
};

class FileDropViewControllerDelegate {
 public:
  virtual ~FileDropViewControllerDelegate() = default;
};
class FileDropViewController : public PlaceholderPane {
 public:
  FileDropViewController() : PlaceholderPane("File drop") {}
  FileDropViewControllerDelegate* delegate = nullptr;
  void updateFiles(std::vector<std::string> paths) { files = std::move(paths); }
  void clearFields() { files.clear(); }
  std::vector<std::string> files;
};

class WorkspacesViewControllerDelegate {
 public:
  virtual ~WorkspacesViewControllerDelegate() = default;
};
class WorkspacesViewController : public PlaceholderPane {
 public:
  WorkspacesViewController() : PlaceholderPane("Workspaces") {}
  WorkspacesViewControllerDelegate* delegate = nullptr;
};

class MarketplaceViewControllerDelegate {
 public:
  virtual ~MarketplaceViewControllerDelegate() = default;
};
class MarketplaceViewController : public PlaceholderPane {
 public:
  MarketplaceViewController() : PlaceholderPane("Marketplace") {}
  MarketplaceViewControllerDelegate* delegate = nullptr;
  void showUpdatesTab() { ++updatesTabShown; }
  int updatesTabShown = 0;
};

class TransfersViewControllerDelegate {
 public:
  virtual ~TransfersViewControllerDelegate() = default;
};
class TransfersViewController : public PlaceholderPane {
 public:
  TransfersViewController() : PlaceholderPane("Transfers") {}
  TransfersViewControllerDelegate* delegate = nullptr;
  void showTab(int subTab, const std::optional<std::string>& transfer) {
    shownSubTab = subTab;
    selectedTransfer = transfer;
  }
  int shownSubTab = -1;
  std::optional<std::string> selectedTransfer;
};

class PreferencesViewControllerDelegate {
 public:
  virtual ~PreferencesViewControllerDelegate() = default;
};
class PreferencesViewController : public PlaceholderPane {
 public:
  PreferencesViewController() : PlaceholderPane("Settings") {}
  PreferencesViewControllerDelegate* delegate = nullptr;
  void updateWithUser(const std::optional<Platform::VNTUser>& u) { user = u; }
  std::optional<Platform::VNTUser> user;
};

class AdViewControllerDelegate {
 public:
  virtual ~AdViewControllerDelegate() = default;
};
class AdViewController : public PlaceholderPane {
 public:
  AdViewController() : PlaceholderPane("Advertisement") {}
  AdViewControllerDelegate* delegate = nullptr;
  void setAd(std::optional<Platform::MKTAd> a) { ad = std::move(a); }
  std::optional<Platform::MKTAd> ad;
};

}  // namespace Vantrel
