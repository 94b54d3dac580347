/*
 * Handles a request to delete one installed product. handleUninstall takes the path from the
 * request, drops one trailing slash and passes it to PackageUninstaller::remove, which places the
 * path below an allowed folder, looks up the entry's kind and lets that kind choose the extension
 * list. A directory is then removed as a tree, anything else as a single entry. A refusal or
 * failure in remove is logged and returned as false, which the handler turns into
 * kHelperRemovalFailed.
 */
#include "keldrin/PackageUninstaller.h"

#include <algorithm>

#include "keldrin/HelperDispatch.h"
#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"

namespace Vantrel::Keldrin {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view path) {
  // The extension arrives lower-cased, so "/x/Tool.APP" is looked up as "app"; entries in the
  // lists must therefore be lower-case to match.
  std::string extension = last_component_extension(path);
  return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

bool isAllowedBundleExtension(std::string_view path) { return listed(kBundleExtensions, path); }
bool isAllowedFileExtension(std::string_view path) { return listed(kFileExtensions, path); }

std::string makePathWithoutTrailingSlash(std::string_view path) {
  // "/" becomes an empty path here, unlike in strip_trailing_slash; remove() then refuses it as
  // not absolute.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

bool PackageUninstaller::remove(const std::string& path) {
  // Only clean absolute paths below the allowed folders: no "..", so the
  // extension judged is that of the entry actually removed.
  auto placed = is_clean_absolute_path(path) && (path.empty() || path.back() != '/')
                    ? env_.locate(caller_, path)
                    : std::nullopt;
  auto kind = placed ? env_.files->entry_kind(placed->root, placed->relative) : std::nullopt;
  // Without a placement or a kind this is false, and the file list applies. A directory named
  // "x.pdf" is refused, because directories are judged by the bundle list alone.
  bool directory = kind == Platform::EntryKind::kDirectory;
  bool allowed = placed && (directory ? isAllowedBundleExtension(path) : isAllowedFileExtension(path));
  if (!allowed) {
    helperLog(HelperLogLevel::kWarning, "PackageUninstaller will not remove non-package: %s", path.c_str());
    return false;
  }
  helperLog(HelperLogLevel::kNotice, "PackageUninstaller removing package %s", path.c_str());
  if (!directory) {
    auto result = env_.files->remove(placed->root, placed->relative, caller_.linked_file_owner());
    if (result.result != 0) {
      helperLog(HelperLogLevel::kError, "PackageUninstaller remove file %s failed (ERROR=%d)", path.c_str(), result.result);
      return false;
    }
    return true;
  }
  auto result = env_.files->remove_tree(placed->root, placed->relative, caller_.linked_file_owner());
  if (result.result != 0) {
    helperLog(HelperLogLevel::kError, "PackageUninstaller remove tree %s failed (ERROR=%d)", path.c_str(), result.result);
    return false;
  }
  return true;
}

HelperReply handleUninstall(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto path = get_string(request, kVantrelHelperToolPackagePath);
  if (!path) return HelperReply{kHelperRemovalFailed, std::nullopt, {}};
  // One slash is forgiven, not two: "/a/b.app//" still ends in "/" after this call, and remove()
  // refuses it.
  bool removed = PackageUninstaller(env, caller).remove(makePathWithoutTrailingSlash(*path));
  return HelperReply{removed ? 0 : kHelperRemovalFailed, std::nullopt, {}};
}

}  // namespace Vantrel::Keldrin
