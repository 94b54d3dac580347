#include "keldrin/HelperEnvironment.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace Vantrel::Keldrin {
namespace {

// Folders of the system itself: never a caller's home, whatever the user
// database says.
constexpr std::array<std::string_view, 14> kSystemFolders = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr", "/var"};

bool is_system_folder(std::string_view path) {
  if (path == "/") return true;
  for (std::string_view folder : kSystemFolders) {
    if (path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// The caller's home, opened, when it counts as an allowed root: a folder the
// caller owns, outside the system's folders. The owner is read from the
// opened folder, and the calls then work below that folder: a home renamed or
// replaced after the check is never the one worked in.
std::shared_ptr<const Platform::OpenFolder> own_home(Platform::RootFileSystem& files, const std::string& home,
                                                     std::uint32_t uid) {
  if (home == "/" || !is_clean_absolute_path(home)) return nullptr;
  char resolved[PATH_MAX];
  if (!::realpath(home.c_str(), resolved)) return nullptr;
  std::string real = resolved;
  if (is_system_folder(home) || is_system_folder(real)) return nullptr;
  // No link on the way: the folder opened is the one named `real` now.
  int error = 0;
  return files.open_folder(real, uid, error);
}

}  // namespace

std::optional<LocatedPath> HelperEnvironment::locate(const Caller& caller, const std::string& path) const {
  std::vector<std::string> roots = config.allowed_roots;
  std::string home;
  std::shared_ptr<const Platform::OpenFolder> home_folder;
  if (auto user = users->user(caller.uid)) {
    home = strip_trailing_slash(user->home);
    home_folder = own_home(*files, home, caller.uid);
    if (home_folder) roots.push_back(home);
  }
  auto placed = place_below_roots(path, roots);
  if (!placed) return std::nullopt;
  if (home_folder && placed->root == home) return LocatedPath{Platform::Root(home_folder), std::move(placed->relative)};
  return LocatedPath{Platform::Root(std::move(placed->root)), std::move(placed->relative)};
}

}  // namespace Vantrel::Keldrin
