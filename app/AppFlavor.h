#pragma once
// The build flavour: which tabs and features exist, the first tab after
// sign-in, fixed sign-in values and the interface colours. No state; any thread.
#include <QColor>

#include <map>
#include <optional>
#include <string>

namespace Vantrel {

// The application's identifier: its bundle facts, settings domain, login item
// and keychain service. Set once, in app/CMakeLists.txt.
inline constexpr const char* kApplicationBundleIdentifier = VANTREL_APP_IDENTIFIER;

// Popover tab numbers; a tab number is also its tab view item index.
enum TabNumber : int {
  kTabSignIn = 0,
  kTabFileDrop = 1,
  kTabWorkspaces = 2,
  kTabMarketplace = 3,
  kTabTransfers = 4,
  kTabSettings = 5,
  kTabVerificationCode = 6,
  kTabAdvertisement = 7,
  kTabCount = 8,
};

class AppFlavor {
 public:
  static bool supportsTabType(int) { return true; }
  static bool supportsArchiveMode() { return false; }
  static bool supportsAutoRevisionedDownloads() { return true; }
  static bool supportsAnimatedStatusIcon() { return true; }
  static bool supportsMarketplace() { return true; }
  static bool defaultWorkspaceURLIsAssets() { return false; }
  // The first tab after sign-in: workspaces when the user has one, else the
  // marketplace (whether the user owns products is not consulted).
  static int initialTab(bool /*ownsMarketplaceProducts*/, bool hasWorkspace) {
    return hasWorkspace ? kTabWorkspaces : kTabMarketplace;
  }
  // Fixed sign-in values ("environment", "email", "password"); none here.
  static std::optional<std::map<std::string, std::string>> loginDefaults() { return std::nullopt; }
  static QColor mainAppColor() { return QColor(242, 103, 35); }
  static QColor badgeColor() { return QColor(231, 129, 105); }
  static QColor errorColor() { return QColor(231, 129, 105); }
};

}  // namespace Vantrel
