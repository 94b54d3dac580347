/*
 * Looks the home folder up once per call and derives both user roots from it, while the local
 * roots are constants. Without a usable home, a user root is still found if its XDG variable is
 * absolute.
 */
#include "platform/paths/FolderRoots.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace Vantrel::Platform {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::string xdg_root(const char* variable, const std::string& home, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') {
    std::string root = value;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  if (home.empty()) return {};
  // A home of "/" is dropped before joining, giving "/.local/share" rather than "//.local/share".
  return (home == "/" ? std::string() : home) + fallback;
}

}  // namespace

std::string account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to name. The entry's strings live in this buffer, so the
  // home is copied out before returning.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return {};
  std::string home = found->pw_dir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

FolderRoots host_folder_roots() {
  FolderRoots roots;
  const std::string home = account_home();
  roots.user_application_support = xdg_root("XDG_DATA_HOME", home, "/.local/share");
  roots.user_logs = xdg_root("XDG_STATE_HOME", home, "/.local/state");
  roots.local_application_support = "/var/lib";
  roots.local_logs = "/var/log";
  roots.is_root = getuid() == 0 || geteuid() == 0;
  return roots;
}

}  // namespace Vantrel::Platform
