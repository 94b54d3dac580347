/*
 * Judges paths by their text alone, without looking at the file system. place_below_roots first
 * requires a clean path, then drops a trailing slash and compares the result with each root.
 */
#include "keldrin/PathPolicy.h"

#include <cctype>

namespace Vantrel::Keldrin {

bool is_clean_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  if (path == "/") return true;
  std::string_view rest = path.substr(1);
  // Just one slash is dropped, so "/a//" leaves "a/", whose empty last part is refused below.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

std::string strip_trailing_slash(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::optional<RootedPath> place_below_roots(std::string_view path, const std::vector<std::string>& roots) {
  if (!is_clean_absolute_path(path)) return std::nullopt;
  std::string clean = strip_trailing_slash(path);
  const std::string* best = nullptr;
  for (const auto& root : roots) {
    // An unusable root, "/" included, is skipped and the others still count.
    if (root.size() < 2 || !is_clean_absolute_path(root) || root.back() == '/') continue;
    // The "/" after the prefix keeps "/opt/application" from matching the root "/opt/app".
    if (clean.size() > root.size() + 1 && clean.compare(0, root.size(), root) == 0 && clean[root.size()] == '/') {
      // The longest root wins: with "/opt" and "/opt/vendor", "/opt/vendor/x" gives the relative
      // part "x".
      if (!best || root.size() > best->size()) best = &root;
    }
  }
  if (!best) return std::nullopt;
  return RootedPath{*best, clean.substr(best->size() + 1)};
}

std::string last_component_extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  // tolower needs a value in unsigned char range, hence the inner cast.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace Vantrel::Keldrin
