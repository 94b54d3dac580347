#pragma once
// Where the agent's folders are: the application data folder, a shared one and
// the log folder, each with a product sub-folder created when missing.
//
// Paths are UTF-8 without a trailing "/". The process counts as root when its
// real or effective user id is 0; root always gets the machine-wide (local)
// folders. The folder roots come from platform/paths (injectable for tests).
//
// The functions keep no state and may be called from any thread.
#include <string>

namespace Vantrel {

// The local domain's application data folder when the process is root or
// `user_domain` is false, the user's otherwise; empty when the system names none.
std::string GetApplicationSupportDirectory(bool user_domain);

// The logs folder of the local domain when root, of the user otherwise; empty
// when the system names none.
std::string GetLibraryLogsDirectory();

// base/sub_folder, created with its parents when missing; empty when `base`
// does not exist.
// Throws std::invalid_argument "Unspecified folderPath" for an empty base,
// std::runtime_error "ERROR fetching directory path:<base> ec: <message>" when
// the base's status cannot be read, and std::runtime_error
// "ERROR creating directory path:<path> ec: <message>" when the sub-folder
// cannot be created (a path that cannot be used is never handed out).
std::string EnsureDirectory(const std::string& sub_folder, const std::string& base);

// The per-user application folder plus `sub_folder`, created when missing.
// Throws std::runtime_error "ERROR GetApplicationDirectory: unable to locate directory".
std::string GetApplicationDirectory(const std::string& sub_folder);

// The local domain's application folder plus `sub_folder`, for every user.
// Throws std::runtime_error "ERROR GetSharedApplicationDirectory: unable to locate directory".
std::string GetSharedApplicationDirectory(const std::string& sub_folder);

// The logs folder plus `sub_folder`.
// Throws std::runtime_error "ERROR GetLogDirectory: unable to locate directory".
std::string GetLogDirectory(const std::string& sub_folder);

}  // namespace Vantrel
