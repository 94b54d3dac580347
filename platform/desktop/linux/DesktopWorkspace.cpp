#include <signal.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/bundle/Bundle.h"
#include "platform/desktop/linux/DesktopWorkspace.h"
#include "platform/launcher/linux/DetachedStart.h"
#include "platform/messageport/linux/UnixMessagePorts.h"


namespace Vantrel::Platform {
namespace fs = std::filesystem;

UserRuntimeFolders userRuntimeFolders() {
  // The same private folders as the message ports: sockets and pid files in them are trusted.
  UserRuntimeFolders out;
  const std::string session = default_private_runtime_folder();
  if (out.error = ensure_private_folder(session); !out.error.empty()) return out;
  out.folders.push_back(session);
  const std::string account = account_runtime_folder();
  if (account == session) return out;
  if (out.skipped = ensure_private_folder(account); out.skipped.empty()) out.folders.push_back(account);
  return out;
}

namespace {

std::string exeOf(int pid) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

class DesktopWorkspace : public Workspace {
 public:
  explicit DesktopWorkspace(WorkspaceFolders folders) : folders_(std::move(folders)) {}

  bool openURL(const std::string& url) override { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }
  bool openFile(const std::string& path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  }

  QPixmap iconForFile(const std::string& path) override {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) return {};
    return QFileIconProvider().icon(info).pixmap(48, 48);
  }

  std::optional<std::string> applicationPathForBundleIdentifier(const std::string& identifier) override {
    // Our bundle's folder and its sibling folders (the build tree and an
    // installation both keep each program's bundle next to the others).
    std::vector<fs::path> candidates{folders_.programFolder};
    std::error_code ec;
    const fs::path parent = fs::path(folders_.programFolder).parent_path();
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) candidates.push_back(it->path());
    }
    for (const auto& dir : candidates) {
      auto info = read_bundle(dir.string());
      if (!info || info->identifier != identifier || info->executable.empty()) continue;
      const fs::path exe = dir / info->executable;
      if (::access(exe.c_str(), X_OK) == 0) return fs::canonical(exe, ec).string();
    }
    return std::nullopt;
  }

  void launchApplication(const std::string& executablePath, const std::string& identifier,
                         const std::vector<std::string>& arguments,
                         std::function<void(const std::string&)> completion) override {
    // Detached: the program is not our child and leaves no zombie. Not through
    // QProcess, whose detached child keeps our blocked signals (SIGTERM among
    // them), so that the program would never hear the stop signal.
    std::string error;
    if (::access(executablePath.c_str(), X_OK) != 0) {
      error = std::strerror(errno);
    } else if (DetachedStart started = start_detached(executablePath, arguments); !started.error.empty()) {
      error = started.error;
    } else if (!folders_.runtimeFolder.empty()) {
      std::ofstream(pidFile(identifier), std::ios::trunc) << started.pid << "\n";
    }
    if (completion) completion(error);
  }

  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& identifier) override {
    std::vector<RunningApplication> out;
    if (folders_.runtimeFolder.empty()) return out;
    auto exe = applicationPathForBundleIdentifier(identifier);
    if (!exe) return out;
    std::ifstream in(pidFile(identifier));
    long pid = 0;
    if (!(in >> pid) || pid <= 1) return out;
    if (exeOf(static_cast<int>(pid)) != *exe) return out;  // ended, or the id was reused
    out.push_back({identifier, *exe, static_cast<int>(pid)});
    return out;
  }

  bool terminate(const RunningApplication& application) override {
    if (application.pid <= 1 || exeOf(application.pid) != application.executablePath) return false;
    return ::kill(application.pid, SIGTERM) == 0;
  }

 private:
  std::string pidFile(const std::string& identifier) const { return folders_.runtimeFolder + "/" + identifier + ".pid"; }
  WorkspaceFolders folders_;
};

}  // namespace

std::unique_ptr<Workspace> makeDesktopWorkspace(WorkspaceFolders folders) {
  return std::make_unique<DesktopWorkspace>(std::move(folders));
}

}  // namespace Vantrel::Platform
