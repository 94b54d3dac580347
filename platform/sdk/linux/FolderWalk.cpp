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

namespace {

// "server/" or "server/." would have the open follow a link at "server".
fs::path lastNamed(fs::path p) {
  while ((p.filename().empty() || p.filename() == ".") && p.has_relative_path() && p.has_parent_path())
    p = p.parent_path();
  return p;
}

}  // namespace

Fd openOwnFolderIfThere(const fs::path& folder, Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  why = Refusal::Other;
  const fs::path path = lastNamed(folder);
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    const int error = errno;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      why = S_ISLNK(st.st_mode) ? Refusal::Link : Refusal::NotAFile;
    errno = error;
    return Fd();
  }
  if (::fstat(fd.get(), &st) != 0) return Fd();
  // Another account could put anything there, or read what is written.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    why = Refusal::NotOwn;
    errno = EPERM;
    return Fd();
  }
  why = Refusal::None;
  return fd;
}

Fd openOwnFolder(const fs::path& folder, std::vector<fs::path>* made, Refusal* refusal) {
  std::error_code ec;
  std::vector<fs::path> missing;
  for (auto p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Never made through a link at its own name (one leading nowhere yet).
  if (!fs::is_symlink(fs::symlink_status(lastNamed(folder), ec))) fs::create_directories(folder, ec);
  if (made) {
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (fs::is_directory(fs::symlink_status(*it, ec))) made->push_back(*it);
  }
  return openOwnFolderIfThere(folder, refusal);
}

std::string folderRefusal(const fs::path& folder, Refusal why) {
  switch (why) {
    case Refusal::Link: return folder.string() + " is a link, not a folder of your own; it is not used.";
    case Refusal::NotAFile: return folder.string() + " is not a folder; it is not used.";
    case Refusal::NotOwn: return folder.string() + " belongs to another account; it is not used.";
    case Refusal::None:
    case Refusal::Other: break;
  }
  return {};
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

namespace {

// Opened without waiting (a FIFO waits for its other end, a device may never
// answer), kept only as a regular file, then blocking again as files do.
Fd openRegular(int at, const char* name, int flags, unsigned mode, Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  why = Refusal::Other;
  Fd fd(::openat(at, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  struct stat st {};
  if (!fd) {
    const int error = errno;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        if (flags & O_NOFOLLOW) why = Refusal::Link;
      } else if (!S_ISREG(st.st_mode)) {
        why = Refusal::NotAFile;
      }
    }
    errno = error;
    return Fd();
  }
  if (::fstat(fd.get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode)) {
    fd.reset();
    why = Refusal::NotAFile;
    errno = ENXIO;
    return Fd();
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return Fd();
  why = Refusal::None;
  return fd;
}

}  // namespace

Fd openFileIn(int folder, const std::string& name, int flags, unsigned mode, Refusal* refusal) {
  if (refusal) *refusal = Refusal::Other;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Fd();
  return openRegular(folder, name.c_str(), flags | O_NOFOLLOW, mode, refusal);
}

Fd openNamedFile(const fs::path& path, int flags, Refusal* refusal) {
  return openRegular(AT_FDCWD, path.c_str(), flags & ~O_NOFOLLOW, 0, refusal);
}

bool readRest(int fd, std::string& text, size_t limit) {
  char buf[64 * 1024];
  for (size_t got = 0;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    got += size_t(n);
    if (got > limit) return false;
    text.append(buf, size_t(n));
  }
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
