/*
 * Decides what may be handed to the desktop to open, and hands it over. Web addresses pass
 * isOpenableURL before openURLChecked opens them, while downloaded files are judged by type,
 * permissions and extension and are either opened or shown in their folder. Refusals of addresses
 * and failures of the desktop are logged and come back as false.
 */
#include "app/URLGate.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

bool isOpenableURL(const std::string& url) {
  // Strict mode makes a malformed address invalid instead of repairing it. The host check then
  // drops forms such as "https:page", which parse but name no server.
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  return scheme == "http" || scheme == "https";
}

bool openURLChecked(Platform::Workspace& workspace, const std::string& url) {
  if (!isOpenableURL(url)) {
    Platform::VNTLogFormat(Platform::VNTLogLevelWarning, "SDKClient",
                           "Refused to open a URL that is not http or https");
    return false;
  }
  if (workspace.openURL(url)) return true;
  Platform::VNTLogFormat(Platform::VNTLogLevelWarning, "SDKClient", "Failed to open a URL: the desktop did not open it");
  return false;
}

bool openResendConfirmationPage(Platform::Workspace& workspace, const Platform::VantrelSDK& sdk) {
  return openURLChecked(workspace, "https://" + sdk.currentEnvironment().domainName + "/users/resend_email_confirm");
}

bool isSafeToOpenAutomatically(const std::string& path) {
  namespace fs = std::filesystem;
  static constexpr const char* kRisky[] = {
      "sh",  "bash", "zsh",   "csh",  "ksh",   "fish",  "py",     "pl",  "rb",  "php", "js",      "jar",
      "run", "bin",  "appimage", "desktop", "deb", "rpm", "snap", "flatpak", "flatpakref", "pkg", "mpkg",
      "dmg", "app",  "command", "exe", "msi",  "bat",   "cmd",    "com", "ps1", "vbs", "apk",     "elf"};
  std::error_code ec;
  // fs::status follows symbolic links, so type and permissions are those of the target. A missing
  // file ends in false as well.
  const fs::file_status st = fs::status(path, ec);
  if (ec) return false;
  // Folders (bundles) and files anyone may execute are revealed, not opened.
  if (!fs::is_regular_file(st)) return false;
  // One execute bit is enough: mode 0744 is refused, 0644 goes on to the extension check.
  if ((st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none) {
    return false;
  }
  // Only the last extension counts, without its dot and in lower case: "Setup.SH" gives "sh" and
  // is refused, "notes.tar.gz" gives "gz" and passes. A name without an extension passes too.
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::none_of(std::begin(kRisky), std::end(kRisky), [&](const char* r) { return ext == r; });
}

bool openDownloadedFile(Platform::Workspace& workspace, const std::string& path) {
  const bool safe = isSafeToOpenAutomatically(path);
  // A file that fails the check is replaced by its parent folder, so "/tmp/a/run.sh" opens
  // "/tmp/a".
  if (workspace.openFile(safe ? path : std::filesystem::path(path).parent_path().string())) return true;
  // Otherwise nothing tells the user: the desktop has no program to open it with.
  Platform::VNTLogFormat(Platform::VNTLogLevelWarning, "SDKClient",
                         safe ? "Failed to open the downloaded file %s: the desktop did not open it"
                              : "Failed to show the downloaded file %s in its folder: the desktop did not open it",
                         std::filesystem::path(path).filename().c_str());
  return false;
}

}  // namespace Vantrel
