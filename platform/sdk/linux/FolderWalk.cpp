/*
 * Opens folders and files one name at a time, looking each name up in the descriptor of the folder
 * before it, so a folder renamed or swapped meanwhile cannot redirect the later steps. The walk to
 * an own folder checks owner and mode at each level and follows links only before the last name.
 * The walk below a descriptor already held follows no links and checks no owners, and the file
 * openers keep regular files only. A failure returns an empty Fd, with the reason in an optional
 * Refusal that can be turned into text for the user. Folders made on the way are recorded so that
 * a caller can remove them again.
 */
#include "platform/sdk/linux/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <deque>

namespace Vantrel::Platform::folderwalk {

namespace fs = std::filesystem;

inline constexpr size_t kMaxNameBytes = 255;  // NAME_MAX of the common Linux file systems

// The descriptor held so far is closed first, and the source is left at -1 so that only one owner
// closes the number. Without the self check, a self-move would close the descriptor it should
// keep.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

// The number is forgotten before the result is known, because Linux frees it even when close
// reports an error, and a second close could hit a descriptor opened since. Holding nothing counts
// as success.
bool Fd::reset() {
  if (fd_ < 0) return true;
  const bool ok = ::close(std::exchange(fd_, -1)) == 0;
  return ok;
}

namespace {

inline constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path
inline constexpr unsigned kMadeMode = 0755;  // never writable by others, whatever the umask

// The group counts as others. The sticky bit is left to the callers, which treat it differently.
bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
bool usersOrRoots(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// A folder the walk has reached, as it found it.
struct Level {
  Fd fd;
  // Only names the folder in refusals; lookups go through fd.
  fs::path path;
  struct stat st;
};

// The folder named by the last name of `folder`, reached as the header says;
// made (with the folders missing on the way) when `made` is given.
Fd walkToFolder(const fs::path& folder, bool make, MadeFolders* made, Refusal& why) {
  why = Refusal::Other;
  // Checked on the path as given, since after a link ".." leads to the parent of the link's target
  // and not to the one the text shows. A ".." inside a link's target is handled in the loop.
  for (const auto& part : folder) {
    if (part == "..") {
      why = Refusal::DotDot;
      errno = EPERM;
      return Fd();
    }
  }
  std::error_code ec;
  const fs::path absolute = folder.empty() ? fs::path() : fs::absolute(folder, ec);
  if (absolute.empty() || ec) {
    errno = ENOENT;
    return Fd();
  }
  // The names still to walk; a link's target goes in front of them.
  std::deque<std::string> left;
  // With "c" still to walk, a link to "x/y" leaves "x", "y", "c". Empty parts, as from a trailing
  // slash, are dropped so that the last entry is a real name.
  const auto walkNext = [&left](const fs::path& p) {
    std::vector<std::string> names;
    for (const auto& part : p.relative_path())
      if (!part.empty() && part != ".") names.push_back(part.string());
    left.insert(left.begin(), names.begin(), names.end());
  };
  walkNext(absolute);
  std::vector<Level> levels;
  // Every folder a name is looked up in passes this first.
  const auto enter = [&levels, &why](Fd fd, fs::path path) {
    // Examines the open descriptor and not the path, so the folder checked is the folder used.
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    // The sticky bit keeps others from renaming or deleting entries they do not own, so a folder
    // of mode 1777 may be passed through while 0777 is refused.
    if (!usersOrRoots(st.st_uid) || (othersMayWrite(st) && !(st.st_mode & S_ISVTX))) {
      why = usersOrRoots(st.st_uid) ? Refusal::AboveOthersWrite : Refusal::AboveNotOwn;
      why.above = std::move(path);
      errno = EPERM;
      return false;
    }
    levels.push_back({std::move(fd), std::move(path), st});
    return true;
  };
  const auto madeIn = [made](const Level& at, const std::string& name, const struct stat& st) {
    // The duplicate lets the record outlive the walk. Device and inode identify the folder later,
    // when its name may stand for something else.
    if (made) made->push_back({Fd(::fcntl(at.fd.get(), F_DUPFD_CLOEXEC, 0)), name, st.st_dev, st.st_ino});
  };
  const fs::path root = absolute.root_path();
  // O_PATH needs no read permission on the folder, which matters for parents that may only be
  // searched.
  if (!enter(Fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), root)) return Fd();
  if (left.empty()) {  // the root itself
    left.push_back(".");
  }
  // The list cannot run empty: a link is followed only while names remain behind it, and the last
  // name always returns.
  for (int links = 0;;) {
    const std::string name = left.front();
    left.pop_front();
    if (name == "..") {  // from a link's target: back to the folder the walk came from
      // At the root ".." stays at the root, as in the kernel. The folder returned to has already
      // passed enter.
      if (levels.size() > 1) levels.pop_back();
      continue;
    }
    const Level& at = levels.back();
    if (left.empty()) {
      // The folder itself: never through a link at its name.
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Fd fd(::openat(at.fd.get(), name.c_str(), kFlags));
      // True only if this walk made the folder. If someone else made it between the two calls,
      // EEXIST leads to a second open and no record, so it is not removed later as ours.
      const bool madeNow = !fd && errno == ENOENT && make && ::mkdirat(at.fd.get(), name.c_str(), kMadeMode) == 0;
      if (madeNow || (!fd && errno == EEXIST)) fd = Fd(::openat(at.fd.get(), name.c_str(), kFlags));
      struct stat st {};
      if (fd && madeNow && ::fstat(fd.get(), &st) == 0) madeIn(at, name, st);
      if (!fd) {
        // The fstatat below may overwrite errno, and callers need the one from the failed open.
        const int error = errno;
        if (::fstatat(at.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
          why = S_ISLNK(st.st_mode) ? Refusal::Link : Refusal::NotAFile;
        errno = error;
        return Fd();
      }
      if (::fstat(fd.get(), &st) != 0) return Fd();
      // Another account could put anything there, or read what is written.
      if (!usersOrRoots(st.st_uid) || othersMayWrite(st)) {
        // Stricter than for the folders above, with no exception for the sticky bit: /tmp may lie
        // on the way but is refused as the folder itself.
        why = usersOrRoots(st.st_uid) ? Refusal::OthersWrite : Refusal::NotOwn;
        errno = EPERM;
        return Fd();
      }
      why = Refusal::None;
      return fd;
    }
    // With O_PATH and O_NOFOLLOW a link is opened itself, so its owner check and the reading of
    // its target concern the same object. A dangling link opens as well, so no folder is made in
    // its place.
    Fd next(::openat(at.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const bool madeNow = !next && errno == ENOENT && make && ::mkdirat(at.fd.get(), name.c_str(), kMadeMode) == 0;
    if (madeNow || (!next && errno == EEXIST)) next = Fd(::openat(at.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!next || ::fstat(next.get(), &st) != 0) return Fd();
    if (madeNow && S_ISDIR(st.st_mode)) madeIn(at, name, st);
    if (!S_ISLNK(st.st_mode)) {
      if (!enter(std::move(next), at.path / name)) return Fd();
      continue;
    }
    // Where others may add names, only a link of the user's or the folder
    // owner's is followed.
    if (othersMayWrite(at.st) && st.st_uid != ::geteuid() && st.st_uid != at.st.st_uid) {
      why = Refusal::AboveLink;
      why.above = at.path / name;
      errno = EPERM;
      return Fd();
    }
    // The 41st link fails; without a bound, a link to itself would be followed forever.
    if (++links > kMaxLinks) {
      errno = ELOOP;
      return Fd();
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
    if (n < 0) return Fd();
    // A full buffer may hold a shortened target, so it is refused rather than followed.
    if (n == 0 || size_t(n) >= target.size()) {
      errno = ENAMETOOLONG;
      return Fd();
    }
    target.resize(size_t(n));
    // An absolute target keeps only the root level. A relative one goes on from the folder holding
    // the link, as the link itself was never added to levels.
    if (fs::path(target).is_absolute()) levels.resize(1);
    walkNext(target);
  }
}

// The walk, with a failure for want of descriptors told as such (each of its
// failures leaves errno as the call that failed set it).
Fd walkToOwnFolder(const fs::path& folder, bool make, MadeFolders* made, Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  Fd fd = walkToFolder(folder, make, made, why);
  if (!fd && why == Refusal::Other && outOfDescriptors(errno)) why = Refusal::Descriptors;
  return fd;
}

}  // namespace

Fd openOwnFolderIfThere(const fs::path& folder, Refusal* refusal) {
  return walkToOwnFolder(folder, false, nullptr, refusal);
}

// Folders made before a failure stay in place and in the list, so the caller can undo them with
// removeMadeFolders.
Fd openOwnFolder(const fs::path& folder, MadeFolders* made, Refusal* refusal) {
  return walkToOwnFolder(folder, true, made, refusal);
}

void removeMadeFolders(const MadeFolders& made) {
  // Deepest first; one that still holds something not ours stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    struct stat st {};
    // A folder put under the same name since then has another inode and is left alone, and
    // AT_REMOVEDIR removes only empty folders. A record whose descriptor could not be duplicated
    // is skipped.
    if (it->in && ::fstatat(it->in.get(), it->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_dev == it->device && st.st_ino == it->inode)
      ::unlinkat(it->in.get(), it->name.c_str(), AT_REMOVEDIR);
  }
}

std::string folderRefusal(const fs::path& folder, const Refusal& why) {
  switch (why.kind) {
    case Refusal::Link: return folder.string() + " is a link, not a folder of your own; it is not used.";
    case Refusal::NotAFile: return folder.string() + " is not a folder; it is not used.";
    case Refusal::NotOwn: return folder.string() + " belongs to another account; it is not used.";
    case Refusal::OthersWrite: return folder.string() + " may be written by other accounts; it is not used.";
    case Refusal::DotDot:
      return folder.string() + " goes through \"..\", which may lead elsewhere than it reads; it is not used.";
    case Refusal::AboveNotOwn:
      return folder.string() + " lies in " + why.above.string() + ", which belongs to another account; it is not used.";
    case Refusal::AboveOthersWrite:
      return folder.string() + " lies in " + why.above.string() + ", which other accounts may write; it is not used.";
    case Refusal::AboveLink:
      return folder.string() + " is reached through " + why.above.string() +
             ", a link another account put in a shared folder; it is not used.";
    case Refusal::None:
    case Refusal::Descriptors:
    case Refusal::Other: break;
  }
  // Empty for these kinds, so the caller has to word the failure itself.
  return {};
}

// Giving the list also allows making folders: for "a/b/c" with only "a" present, it gets "a/b" and
// "a/b/c". The caller keeps ownership of `from`; an empty path or "." returns a duplicate of it.
Fd openBelow(int from, const fs::path& relative, std::vector<fs::path>* made, Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  why = Refusal::Other;
  if (relative.is_absolute()) return Fd();
  Fd at(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!at) {
    if (outOfDescriptors(errno)) why = Refusal::Descriptors;
    return Fd();
  }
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
        // EEXIST goes on to the open below: another process made the folder first, so it is used
        // but not listed.
        return Fd();
      }
      next = Fd(::openat(at.get(), part.c_str(), kFlags));
    }
    if (!next) {
      const int error = errno;
      struct stat st {};
      if (::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        why = Refusal::Link;
      else if (outOfDescriptors(error))
        why = Refusal::Descriptors;
      errno = error;
      return Fd();
    }
    // Closes the folder before it, so a deep path does not pile up descriptors.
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
        // Where links may be followed, the link is not the reason for the failure, so the refusal
        // stays Other.
        if (flags & O_NOFOLLOW) why = Refusal::Link;
      } else if (!S_ISREG(st.st_mode)) {
        why = Refusal::NotAFile;
      }
    }
    if (why == Refusal::Other && outOfDescriptors(error)) why = Refusal::Descriptors;
    errno = error;
    return Fd();
  }
  if (::fstat(fd.get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode)) {
    // Closed before errno is set, since close may change it.
    fd.reset();
    why = Refusal::NotAFile;
    // Open itself gives ENXIO for a socket or for a FIFO without a reader, so such names fail
    // alike.
    errno = ENXIO;
    return Fd();
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  // Clears this one flag and keeps the others, such as O_APPEND.
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return Fd();
  why = Refusal::None;
  return fd;
}

}  // namespace

Fd openFileIn(int folder, const std::string& name, int flags, unsigned mode, Refusal* refusal) {
  if (refusal) *refusal = Refusal::Other;
  // O_NOFOLLOW guards only the last name of a path, so a slash would let a link in an earlier part
  // through.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Fd();
  return openRegular(folder, name.c_str(), flags | O_NOFOLLOW, mode, refusal);
}

Fd openNamedFile(const fs::path& path, int flags, Refusal* refusal) {
  // Links are followed here. The mode of 0 suits only files that already exist, so O_CREAT does
  // not belong in the flags.
  return openRegular(AT_FDCWD, path.c_str(), flags & ~O_NOFOLLOW, 0, refusal);
}

// Exactly `limit` bytes still pass. On failure the text keeps what came before: with a limit of
// 100000, two full reads come to 131072, so the result is false and the text has gained 65536
// bytes.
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

// "a.txt" with 2 becomes "a (2).txt". Number 0 returns the name unshortened, and other numbers
// drop any folder part.
std::string numberedName(const fs::path& name, int n) {
  if (n == 0) return name.string();
  const std::string number = " (" + std::to_string(n) + ")", extension = name.extension().string();
  std::string stem = name.stem().string();
  // For " (2)" and ".txt" this leaves 247 bytes. An extension too long for the limit leaves 0,
  // which also avoids unsigned wrap-around.
  const size_t room = kMaxNameBytes > number.size() + extension.size() ? kMaxNameBytes - number.size() - extension.size() : 0;
  if (stem.size() > room) {
    stem.resize(room);
    // Never half a UTF-8 character.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    // Removes the lead byte after its continuation bytes, so a non-ASCII character at the cut goes
    // even if it fitted whole; an ASCII ending loses nothing.
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0x80)) stem.pop_back();
  }
  return stem + number + extension;
}

}  // namespace Vantrel::Platform::folderwalk
