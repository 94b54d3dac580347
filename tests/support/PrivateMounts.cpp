#include "tests/support/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// The folders a test needs wherever they lie, as real paths: this program's,
// and every folder (or a file's folder) that an environment variable names
// by its absolute path: the source and build trees, the programs under test,
// the home, temporary and runtime folders.
std::vector<fs::path> needed_folders() {
  std::vector<fs::path> out;
  std::error_code ec;
  const auto add = [&](const fs::path& path) {
    const fs::path real = fs::canonical(path, ec);
    if (ec) return;
    if (fs::is_directory(real, ec)) {
      out.push_back(real);
    } else if (!ec) {
      out.push_back(real.parent_path());
    }
  };
  for (char** entry = environ; *entry; ++entry) {
    const char* value = std::strchr(*entry, '=');
    if (value && value[1] == '/') add(value + 1);
  }
  add("/proc/self/exe");
  return out;
}

bool strictly_below(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end() && path != folder;
}

}  // namespace

PrivateMounts::PrivateMounts(const std::vector<std::string>& places) {
  why_ = private_namespace();
  if (!why_.empty()) return;
  std::error_code ec;
  std::vector<fs::path> targets;
  for (const std::string& place : places) {
    const fs::path real = fs::canonical(place, ec);
    if (ec) {
      why_ = place + ": " + ec.message();
      return;
    }
    targets.push_back(real);
  }
  // What must stay reachable, opened before the mounts hide it; a folder
  // below another one kept comes with that one.
  struct Kept {
    fs::path path;
    int fd;
  };
  std::vector<fs::path> hidden;
  for (const fs::path& path : needed_folders()) {
    if (std::any_of(targets.begin(), targets.end(), [&](const fs::path& t) { return strictly_below(path, t); }))
      hidden.push_back(path);
  }
  std::vector<Kept> kept;
  for (const fs::path& path : hidden) {
    const bool covered =
        std::any_of(hidden.begin(), hidden.end(), [&](const fs::path& other) { return strictly_below(path, other); });
    const bool twice = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.path == path; });
    if (covered || twice) continue;
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      why_ = failed("cannot open " + path.string());
      break;
    }
    kept.push_back({path, fd});
  }
  for (std::size_t i = 0; why_.empty() && i < targets.size(); ++i) {
    if (::mount("tmpfs", targets[i].c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
      why_ = failed("cannot mount a tmpfs on " + targets[i].string());
    } else {
      mounted_.push_back(targets[i].string());
    }
  }
  for (const Kept& k : kept) {
    if (why_.empty()) {
      fs::create_directories(k.path, ec);
      const std::string source = "/proc/self/fd/" + std::to_string(k.fd);
      if (ec) {
        why_ = "cannot make " + k.path.string() + ": " + ec.message();
      } else if (::mount(source.c_str(), k.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        why_ = failed("cannot bind " + k.path.string() + " back");
      }
    }
    ::close(k.fd);
  }
  if (!why_.empty()) {
    for (const std::string& where : mounted_) ::umount2(where.c_str(), MNT_DETACH);
    mounted_.clear();
  }
}

PrivateMounts::~PrivateMounts() {
  // A lazy unmount takes the folders bound below with it.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

}  // namespace VantrelTest
