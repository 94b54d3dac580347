#include "tests/support/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

extern char** environ;

namespace VantrelTest {
namespace fs = std::filesystem;
namespace {

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Empty when this process is in a mount namespace of its own, else why not.
std::string enter_namespace() {
  if (const char* off = std::getenv(PrivateMounts::kOffVariable); off && off[0] != '\0')
    return std::string("turned off by ") + PrivateMounts::kOffVariable;
  if (::geteuid() != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return "cannot map our ids in a user namespace";
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return failed("unshare(CLONE_NEWNS)");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making mounts private");
  return "";
}

const std::string& private_namespace() {
  static const std::string why = enter_namespace();
  return why;
}

bool strictly_below(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end() && path != folder;
}

bool at_or_below(const fs::path& path, const fs::path& folder) {
  return path == folder || strictly_below(path, folder);
}

// What a test needs wherever it lies, as real paths: this program's folder,
// the working folder, and every folder (or a file's folder) an environment
// variable names by its absolute path, alone or in a list: the source and
// build trees, the programs under test, the home, temporary and runtime
// folders, PATH. A file right in one of `targets` is kept alone, since its
// folder is the one mounted over.
std::vector<fs::path> needed_paths(const std::vector<fs::path>& targets) {
  std::vector<fs::path> out;
  std::error_code ec;
  const auto add = [&](const fs::path& path) {
    const fs::path real = fs::canonical(path, ec);
    if (ec) return;
    if (fs::is_directory(real, ec) || ec) {
      if (!ec) out.push_back(real);
    } else if (std::find(targets.begin(), targets.end(), real.parent_path()) != targets.end()) {
      out.push_back(real);
    } else {
      out.push_back(real.parent_path());
    }
  };
  for (char** entry = environ; *entry; ++entry) {
    const char* value = std::strchr(*entry, '=');
    if (!value) continue;
    std::string rest = value + 1;
    for (std::size_t start = 0; start <= rest.size();) {
      const std::size_t end = std::min(rest.find(':', start), rest.size());
      if (end > start && rest[start] == '/') add(rest.substr(start, end - start));
      start = end + 1;
    }
  }
  add("/proc/self/exe");
  add("/proc/self/cwd");
  return out;
}

// Something put back at its own path over a mount: a folder or a file bound
// from `fd`, or a symbolic link made afresh.
struct Kept {
  fs::path path;
  int fd = -1;
  bool folder = false;
  fs::path link;
};

// Opens what must be bound back, before the mount hides it. An entry that
// went away meanwhile (another program's temporary file) is not kept.
std::string keep(const fs::path& path, std::vector<Kept>& kept) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return "";
  if (ec) return "cannot look at " + path.string() + ": " + ec.message();
  Kept k{path, -1, fs::is_directory(status), {}};
  if (fs::is_symlink(status)) {
    k.link = fs::read_symlink(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return "";
    if (ec) return "cannot read " + path.string() + ": " + ec.message();
  } else {
    k.fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (k.fd < 0 && errno == ENOENT) return "";
    if (k.fd < 0) return failed("cannot open " + path.string());
  }
  kept.push_back(k);
  return "";
}

// Puts `k` back at its path, in the mount now over it.
std::string put_back(const Kept& k) {
  std::error_code ec;
  fs::create_directories(k.path.parent_path(), ec);
  if (ec) return "cannot make " + k.path.parent_path().string() + ": " + ec.message();
  if (k.fd < 0) {
    fs::create_symlink(k.link, k.path, ec);
    return ec ? "cannot make the link " + k.path.string() + ": " + ec.message() : "";
  }
  if (k.folder) {
    fs::create_directory(k.path, ec);
    if (ec) return "cannot make " + k.path.string() + ": " + ec.message();
  } else {
    const int fd = ::open(k.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed("cannot make " + k.path.string());
    ::close(fd);
  }
  const std::string source = "/proc/self/fd/" + std::to_string(k.fd);
  if (::mount(source.c_str(), k.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return failed("cannot bind " + k.path.string() + " back");
  return "";
}

}  // namespace

PrivateMounts::PrivateMounts(const std::vector<std::string>& places) : PrivateMounts(places, {}, nullptr) {}

PrivateMounts::PrivateMounts(const std::vector<std::string>& places, const std::vector<std::string>& views,
                             const std::function<bool(const std::string& name)>& hidden) {
  why_ = private_namespace();
  if (!why_.empty()) return;
  struct Target {
    fs::path path;
    mode_t mode;
  };
  std::vector<Target> targets;
  std::vector<fs::path> target_paths;
  struct KeptList : std::vector<Kept> {
    ~KeptList() {
      for (const Kept& k : *this) {
        if (k.fd >= 0) ::close(k.fd);
      }
    }
  } kept;
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> all;
  for (const std::string& place : places) all.emplace_back(place, false);
  for (const std::string& view : views) all.emplace_back(view, true);
  for (const auto& [place, view] : all) {
    const fs::path real = fs::canonical(place, ec);
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0) {
      why_ = place + ": " + (ec ? ec.message() : std::strerror(errno));
      return;
    }
    targets.push_back({real, static_cast<mode_t>(st.st_mode & 07777)});
    target_paths.push_back(real);
    if (!view) continue;
    for (auto it = fs::directory_iterator(real, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (hidden && hidden(it->path().filename().string())) continue;
      why_ = keep(it->path(), kept);
      if (!why_.empty()) return;
    }
    if (ec) {
      why_ = "cannot list " + real.string() + ": " + ec.message();
      return;
    }
  }
  // What must stay reachable besides the views' entries; something below
  // another thing kept comes with that one.
  std::vector<fs::path> needed;
  for (const fs::path& path : needed_paths(target_paths)) {
    if (std::any_of(target_paths.begin(), target_paths.end(),
                    [&](const fs::path& t) { return strictly_below(path, t); }))
      needed.push_back(path);
  }
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  for (const fs::path& path : needed) {
    const bool covered =
        std::any_of(needed.begin(), needed.end(), [&](const fs::path& other) { return strictly_below(path, other); }) ||
        std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return at_or_below(path, k.path); });
    if (covered) continue;
    why_ = keep(path, kept);
    if (!why_.empty()) return;
  }
  for (const Target& target : targets) {
    char options[32];
    std::snprintf(options, sizeof options, "mode=%o", static_cast<unsigned>(target.mode));
    if (::mount("tmpfs", target.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      why_ = failed("cannot mount a tmpfs on " + target.path.string());
      break;
    }
    mounted_.push_back(target.path);
  }
  for (const Kept& k : kept) {
    if (!why_.empty()) break;
    why_ = put_back(k);
    bound_.push_back(k.path);
  }
  if (!why_.empty()) {
    for (const fs::path& where : mounted_) ::umount2(where.c_str(), MNT_DETACH);
    mounted_.clear();
    bound_.clear();
  }
}

PrivateMounts::~PrivateMounts() {
  // A lazy unmount takes the folders bound below with it.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

bool PrivateMounts::is_private(const std::string& path) const {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  return std::any_of(mounted_.begin(), mounted_.end(), [&](const fs::path& m) { return at_or_below(real, m); }) &&
         std::none_of(bound_.begin(), bound_.end(), [&](const fs::path& b) { return at_or_below(real, b); });
}

}  // namespace VantrelTest
