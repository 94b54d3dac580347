#pragma once
// The host's standard folder roots and whether the process counts as root.
//
// User domain: application data under $XDG_DATA_HOME (default
// <account home>/.local/share), logs under $XDG_STATE_HOME (default
// <account home>/.local/state); the account home comes from the password
// database, not from $HOME. Local domain: /var/lib and /var/log.
//
// Code above the platform layer asks Env::current().folder_roots(); tests set
// the answer in a FakeEnv so that nothing is written outside their temporary
// folder.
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

// The host's roots, read afresh on each call.
FolderRoots host_folder_roots();

}  // namespace Vantrel::Platform
