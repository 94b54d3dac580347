#include "vantrel/utility/osx/ApplicationPaths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/env/Env.h"
#include "platform/paths/FolderRoots.h"

namespace fs = std::filesystem;

namespace Vantrel {
namespace {

std::string join(const std::string& base, const std::string& name) {
  if (name.empty()) return base;
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

// Creates `path` with its parents; a folder that cannot be made is an error,
// since every caller goes on to put files there.
void create_folder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec && !fs::is_directory(path, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) throw std::runtime_error("ERROR creating directory path:" + path + " ec: " + ec.message());
}

// A user's XDG base folder (~/.local/share, ~/.local/state or what the
// environment names) is made when missing, owner-only like every XDG program
// makes it; folders that exist are left as they are. Not for root's system
// folders, nor for an account without a home (/var/empty/).
void create_user_base(const std::string& base) {
  const Platform::FolderRoots roots = Platform::Env::current().folder_roots();
  if (roots.is_root || base.empty() || base.compare(0, 11, "/var/empty/") == 0) return;
  std::error_code ec;
  if (fs::exists(base, ec) || ec) return;
  std::vector<fs::path> missing;
  for (fs::path p = fs::path(base).lexically_normal(); !p.empty() && !fs::exists(p, ec) && !ec; p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) || ec) return;  // EnsureDirectory reports what is still missing
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
}

}  // namespace

std::string GetApplicationSupportDirectory(bool user_domain) {
  const Platform::FolderRoots roots = Platform::Env::current().folder_roots();
  if (roots.is_root || !user_domain) return roots.local_application_support;
  return roots.user_application_support;
}

std::string GetLibraryLogsDirectory() {
  const Platform::FolderRoots roots = Platform::Env::current().folder_roots();
  return roots.is_root ? roots.local_logs : roots.user_logs;
}

std::string EnsureDirectory(const std::string& sub_folder, const std::string& base) {
  if (base.empty()) throw std::invalid_argument("Unspecified folderPath");
  std::error_code ec;
  const fs::file_status status = fs::status(base, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) throw std::runtime_error("ERROR fetching directory path:" + base + " ec: " + ec.message());
  const std::string path = join(base, sub_folder);
  create_folder(path);
  return path;
}

std::string GetApplicationDirectory(const std::string& sub_folder) {
  const std::string support = GetApplicationSupportDirectory(true);
  // An account whose home is /var/empty keeps its data under $HOME instead.
  if (support.compare(0, 11, "/var/empty/") == 0) {
    const char* home = std::getenv("HOME");
    std::error_code ec;
    if (home && home[0] != '\0' && fs::exists(home, ec)) {
      const std::string path = join(join(home, "Library"), sub_folder);
      create_folder(path);
      return path;
    }
  }
  create_user_base(support);
  const std::string path = EnsureDirectory(sub_folder, support);
  if (path.empty()) throw std::runtime_error("ERROR GetApplicationDirectory: unable to locate directory");
  return path;
}

std::string GetSharedApplicationDirectory(const std::string& sub_folder) {
  const std::string path = EnsureDirectory(sub_folder, GetApplicationSupportDirectory(false));
  if (path.empty())
    throw std::runtime_error("ERROR GetSharedApplicationDirectory: unable to locate directory");
  return path;
}

std::string GetLogDirectory(const std::string& sub_folder) {
  const std::string base = GetLibraryLogsDirectory();
  create_user_base(base);
  const std::string path = EnsureDirectory(sub_folder, base);
  if (path.empty()) throw std::runtime_error("ERROR GetLogDirectory: unable to locate directory");
  return path;
}

}  // namespace Vantrel
