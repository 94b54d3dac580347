#include "keldrin/HelperEnvironment.h"

namespace Vantrel::Keldrin {

std::optional<RootedPath> HelperEnvironment::locate(const Caller& caller, const std::string& path) const {
  std::vector<std::string> roots = config.allowed_roots;
  if (auto user = users->user(caller.uid)) {
    std::string home = strip_trailing_slash(user->home);
    if (home != "/" && is_clean_absolute_path(home)) roots.push_back(home);
  }
  return place_below_roots(path, roots);
}

}  // namespace Vantrel::Keldrin
