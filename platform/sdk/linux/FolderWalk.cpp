#include "platform/sdk/linux/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Vantrel::Platform::folderwalk {

namespace fs = std::filesystem;

inline constexpr size_t kMaxNameBytes = 255;  // NAME_MAX of the common Linux file systems

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

bool Fd::reset() {
  if (fd_ < 0) return true;
  const bool ok = ::close(std::exchange(fd_, -1)) == 0;
  return ok;
}

Fd openOwnFolder(const fs::path& folder, std::vector<fs::path>* made) {
  std::error_code ec;
  std::vector<fs::path> missing;
  for (auto p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  if (made) {
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (fs::is_directory(fs::symlink_status(*it, ec))) made->push_back(*it);
  }
  return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openBelow(int from, const fs::path& relative, std::vector<fs::path>* made, Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  why = Refusal::Other;
  if (relative.is_absolute()) return Fd();
  Fd at(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!at) return Fd();
  fs::path sofar;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return Fd();
    sofar /= part;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(at.get(), part.c_str(), kFlags));
    if (!next && errno == ENOENT && made) {
      if (::mkdirat(at.get(), part.c_str(), 0777) == 0) {
        made->push_back(sofar);
      } else if (errno != EEXIST) {
        return Fd();
      }
      next = Fd(::openat(at.get(), part.c_str(), kFlags));
    }
    if (!next) {
      struct stat st {};
      if (::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        why = Refusal::Link;
      return Fd();
    }
    at = std::move(next);
  }
  why = Refusal::None;
  return at;
}

Fd openFileIn(int folder, const std::string& name, int flags, unsigned mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Fd();
  return Fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::string numberedName(const fs::path& name, int n) {
  if (n == 0) return name.string();
  const std::string number = " (" + std::to_string(n) + ")", extension = name.extension().string();
  std::string stem = name.stem().string();
  const size_t room = kMaxNameBytes > number.size() + extension.size() ? kMaxNameBytes - number.size() - extension.size() : 0;
  if (stem.size() > room) {
    stem.resize(room);
    // Never half a UTF-8 character.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0x80)) stem.pop_back();
  }
  return stem + number + extension;
}

}  // namespace Vantrel::Platform::folderwalk
