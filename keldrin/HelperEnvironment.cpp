#include "keldrin/HelperEnvironment.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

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

// The caller's home without symbolic links, when it counts as an allowed
// root: a folder the caller owns, outside the system's folders.
std::optional<std::string> own_home(const std::string& home, std::uint32_t uid) {
  if (home == "/" || !is_clean_absolute_path(home)) return std::nullopt;
  char resolved[PATH_MAX];
  if (!::realpath(home.c_str(), resolved)) return std::nullopt;
  std::string real = resolved;
  struct stat info;
  if (is_system_folder(home) || is_system_folder(real) || ::lstat(real.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode) || info.st_uid != uid) {
    return std::nullopt;
  }
  return real;
}

}  // namespace

std::optional<RootedPath> HelperEnvironment::locate(const Caller& caller, const std::string& path) const {
  std::vector<std::string> roots = config.allowed_roots;
  std::string home;
  std::optional<std::string> real_home;
  if (auto user = users->user(caller.uid)) {
    home = strip_trailing_slash(user->home);
    real_home = own_home(home, caller.uid);
    if (real_home) roots.push_back(home);
  }
  auto placed = place_below_roots(path, roots);
  // The home is then opened by the name it had when it was checked.
  if (placed && real_home && placed->root == home) placed->root = *real_home;
  return placed;
}

}  // namespace Vantrel::Keldrin
