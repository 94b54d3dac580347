#pragma once
// The helper's configuration: which programs it runs, where it may change
// files, who may talk to it and its bounds. Read once at start-up from a
// root-owned file of "key = value" lines ("#" starts a comment):
//
//   installer = /usr/bin/dpkg        program for package installs and uninstaller packages
//   installer_style = dpkg           dpkg | apt | installer (argument vector and progress lines)
//   pkgutil = /path                  program that forgets a package receipt; none on Debian
//   allowed_root = /opt              repeatable; the first one replaces the default list
//   allowed_peer = /usr/bin/vantrel  repeatable; advisory check of the peer's executable
//   group = vantrel-helper           members may connect (root always may)
//   child_time_limit_seconds = 3600  a command still running then is killed
//   max_connections = 64             open connections in all
//   max_connections_per_user = 16    open connections of one uid other than root
//   connections_kept_for_root = 8    of max_connections, open to root alone (0 or more)
//   idle_timeout_seconds = 60        a connection with nothing sent and nothing
//                                    running for this long is closed
//   max_requests_per_connection = 64
//   workers = 8
//
// Plain values: copy freely. Parsing is thread-safe.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::Keldrin {

inline constexpr const char* kDefaultConfigPath = "/etc/keldrin/keldrin.conf";

enum class InstallerStyle { kDpkg, kApt, kInstaller };

struct HelperConfig {
  std::string installer = "/usr/bin/dpkg";
  InstallerStyle installer_style = InstallerStyle::kDpkg;
  std::string pkgutil;  // empty: forgetting a receipt is not available
  std::vector<std::string> allowed_roots = {
      "/opt", "/usr/local", "/usr/lib/vst", "/usr/lib/vst3", "/usr/lib/lv2",
      "/usr/lib/ladspa", "/usr/lib/clap", "/usr/share/vantrel"};
  std::vector<std::string> allowed_peers;
  std::string group = "vantrel-helper";
  std::chrono::seconds child_time_limit{3600};
  std::size_t max_connections = 64;
  std::size_t max_connections_per_user = 16;
  std::size_t connections_kept_for_root = 8;  // at most max_connections - 1 take effect
  std::chrono::seconds idle_timeout{60};
  std::size_t max_requests_per_connection = 64;
  std::size_t workers = 8;
};

struct ConfigResult {
  std::optional<HelperConfig> config;
  std::string error;  // why there is no config
};

// Parses the text; an unknown key, a bad value or a relative program path is an error.
ConfigResult parse_helper_config(std::string_view text);

// Reads and parses the file. With `require_root_owned` the file must be a
// regular file owned by root and writable by nobody else; a group- or
// world-writable file is refused. `missing_is_default`: a missing file gives
// the defaults.
ConfigResult load_helper_config(const std::string& path, bool require_root_owned, bool missing_is_default);

}  // namespace Vantrel::Keldrin
