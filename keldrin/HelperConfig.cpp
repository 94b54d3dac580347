/*
 * Loads the helper's settings from key = value text, starting from the built-in defaults and
 * overriding what the file names. load_helper_config opens and vets the file through one
 * descriptor, reads it whole, then hands the text to parse_helper_config, which walks it line by
 * line. The first bad line ends the parse with its number and no config, so a half-applied
 * configuration never reaches the caller. Messages gain the file's path on the way out.
 */
#include "keldrin/HelperConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "keldrin/PathPolicy.h"

namespace Vantrel::Keldrin {
namespace {

std::string_view trim(std::string_view text) {
  // Carriage return counts as blank, so files with CRLF line ends parse the same.
  const char* blanks = " \t\r";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Accepts plain decimal digits only: from_chars takes no leading blank, plus or (for an unsigned
// type) minus sign, and a value too big for size_t sets ec. The end check refuses trailing text,
// so "60s" fails although 60 was read.
std::optional<std::size_t> number_in(std::string_view text, std::size_t min, std::size_t max) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<std::size_t> positive(std::string_view text, std::size_t max) { return number_in(text, 1, max); }

}  // namespace

ConfigResult parse_helper_config(std::string_view text) {
  HelperConfig config;
  bool roots_given = false;
  std::size_t line_number = 0;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves an empty view, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    // The cut comes before the split at '=', so no value can contain '#'.
    auto hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    auto equals = line.find('=');
    auto fail = [&](const std::string& why) {
      return ConfigResult{std::nullopt, "line " + std::to_string(line_number) + ": " + why};
    };
    if (equals == std::string_view::npos) return fail("expected key = value");
    std::string key(trim(line.substr(0, equals)));
    std::string value(trim(line.substr(equals + 1)));
    // Writes to the target only after the path passes, and works on the value of the current line.
    auto program = [&](std::string& into) {
      if (!is_clean_absolute_path(value)) return false;
      into = value;
      return true;
    };
    if (key == "installer") {
      if (!program(config.installer)) return fail("installer must be an absolute path");
    } else if (key == "pkgutil") {
      if (!program(config.pkgutil)) return fail("pkgutil must be an absolute path");
    } else if (key == "installer_style") {
      if (value == "dpkg") config.installer_style = InstallerStyle::kDpkg;
      else if (value == "apt") config.installer_style = InstallerStyle::kApt;
      else if (value == "installer") config.installer_style = InstallerStyle::kInstaller;
      else return fail("installer_style is dpkg, apt or installer");
    } else if (key == "allowed_root") {
      if (!is_clean_absolute_path(value) || value == "/") return fail("allowed_root must be an absolute folder below /");
      // Only the first allowed_root clears the defaults; later ones append. Two lines, /opt and
      // /srv, give exactly those two roots.
      if (!roots_given) config.allowed_roots.clear();
      roots_given = true;
      config.allowed_roots.push_back(strip_trailing_slash(value));
    } else if (key == "allowed_peer") {
      std::string peer;
      if (!program(peer)) return fail("allowed_peer must be an absolute path");
      config.allowed_peers.push_back(peer);
    } else if (key == "group") {
      config.group = value;
    } else if (key == "child_time_limit_seconds") {
      // The upper bound is 604800 seconds, one week; 0 is refused.
      auto seconds = positive(value, 7 * 24 * 3600);
      if (!seconds) return fail("bad child_time_limit_seconds");
      config.child_time_limit = std::chrono::seconds(*seconds);
    } else if (key == "max_connections") {
      auto number = positive(value, 4096);
      if (!number) return fail("bad max_connections");
      config.max_connections = *number;
    } else if (key == "max_connections_per_user") {
      auto number = positive(value, 4096);
      if (!number) return fail("bad max_connections_per_user");
      config.max_connections_per_user = *number;
    } else if (key == "connections_kept_for_root") {
      // Unlike the other counts, 0 is valid here and keeps no place for root.
      auto number = number_in(value, 0, 4096);
      if (!number) return fail("bad connections_kept_for_root");
      config.connections_kept_for_root = *number;
    } else if (key == "idle_timeout_seconds") {
      auto seconds = positive(value, 7 * 24 * 3600);
      if (!seconds) return fail("bad idle_timeout_seconds");
      config.idle_timeout = std::chrono::seconds(*seconds);
    } else if (key == "max_requests_per_connection") {
      auto number = positive(value, 4096);
      if (!number) return fail("bad max_requests_per_connection");
      config.max_requests_per_connection = *number;
    } else if (key == "workers") {
      auto number = positive(value, 256);
      if (!number) return fail("bad workers");
      config.workers = *number;
    } else {
      return fail("unknown key " + key);
    }
  }
  // Keys that were not given keep their defaults; a repeated single-valued key keeps its last
  // value.
  return ConfigResult{config, {}};
}

ConfigResult load_helper_config(const std::string& path, bool require_root_owned, bool missing_is_default) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO before the file type is checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT && missing_is_default) return ConfigResult{HelperConfig{}, {}};
    return ConfigResult{std::nullopt, path + ": " + std::strerror(errno)};
  }
  struct stat info;
  std::string text;
  std::string error;
  // The checks use the open descriptor, so they describe the very file that is read below, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
  } else if (require_root_owned && (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    // Mode 0664 has the group write bit and ends here; 0644 passes.
    error = path + ": must be owned by root and writable by root alone";
  } else if (info.st_size > 1024 * 1024) {
    error = path + ": too large";
  } else {
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(got));
    // The message is built before close, which may change errno. Text read so far is not parsed.
    if (got < 0) error = path + ": " + std::strerror(errno);
  }
  ::close(fd);
  if (!error.empty()) return ConfigResult{std::nullopt, error};
  ConfigResult result = parse_helper_config(text);
  if (!result.config) result.error = path + ": " + result.error;
  return result;
}

}  // namespace Vantrel::Keldrin
