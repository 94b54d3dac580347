#pragma once
// The host's standard folder roots and whether the process counts as root.
//
// User domain: application data under $XDG_DATA_HOME (default
// <account home>/.local/share), logs under $XDG_STATE_HOME (default
// <account home>/.local/state); the account home comes from the password
// database, not from $HOME. Local domain: /var/lib and /var/log.
//
// Tests replace the answer with override_folder_roots() so that nothing is
// written outside their temporary folder.
//
// All functions may be called from any thread.
#include <optional>
#include <string>

namespace Vantrel::Platform {

struct FolderRoots {
  std::string user_application_support;   // empty: the system names none
  std::string user_logs;                  // empty: the system names none
  std::string local_application_support;  // empty: the system names none
  std::string local_logs;                 // empty: the system names none
  bool is_root = false;                   // real or effective user id is 0
};

// The effective user's home folder from the password database (not $HOME),
// without trailing slashes; empty when it names none or a relative one.
std::string account_home();

// The current roots (the override when one is set).
FolderRoots folder_roots();

// Replaces folder_roots()'s answer until cleared. For tests.
void override_folder_roots(const FolderRoots& roots);
void clear_folder_roots_override();

}  // namespace Vantrel::Platform
