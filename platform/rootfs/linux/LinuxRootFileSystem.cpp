// RootFileSystem on openat2(2): RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV from a descriptor of the root.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rootfs/linux/LinuxRootFileSystem.h"

namespace Vantrel::Platform {
namespace {

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Leaves the source at -1, so only one Fd closes the number.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    // Moving an Fd onto itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Goes back to -1 after closing, so a second reset or the destructor cannot close the same
  // number again after the process has reused it.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads errno at the moment of the call, so it has to follow the failed step before anything else
// overwrites the value.
FsResult from_errno() { return FsResult::failed(errno); }

// A folder open_folder opened, held for as long as a caller keeps it.
class LinuxOpenFolder final : public OpenFolder {
 public:
  explicit LinuxOpenFolder(Fd fd) : fd_(std::move(fd)) {}
  int get() const { return fd_.get(); }

 private:
  Fd fd_;
};

// A root given by path is looked up again on each call, while a held folder goes on naming the
// same directory even if its path is renamed. Either way the caller owns the result; on failure it
// is invalid with errno set.
Fd open_root(const Root& root) {
  if (!root.folder) return Fd(::open(root.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto* held = dynamic_cast<const LinuxOpenFolder*>(root.folder.get());
  // An OpenFolder of another class has no descriptor to copy. errno is set by hand because no
  // system call failed here, and callers build their result from it.
  if (!held) {
    errno = EINVAL;
    return Fd();
  }
  // A copy of its own: each call closes what it opened.
  return Fd(::fcntl(held->get(), F_DUPFD_CLOEXEC, 0));
}

// Opens `relative` below `root_fd` by the raw system call. A failed call returns -1, which becomes
// an invalid Fd with errno left for the caller.
Fd resolve(int root_fd, const std::string& relative, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  // RESOLVE_BENEATH fails a path that climbs above `root_fd` or is absolute; RESOLVE_NO_XDEV fails
  // one that enters another mount, with EXDEV.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  // openat2 fails an empty path with ENOENT, so "." stands for the root itself.
  const char* path = relative.empty() ? "." : relative.c_str();
  return Fd(static_cast<int>(::syscall(SYS_openat2, root_fd, path, &how, sizeof(how))));
}

// The directory holding `relative` and the entry's own name.
struct Parent {
  Fd root;
  Fd dir;
  std::string name;
};

// Splits at the last slash: "a/b/c" opens "a/b" and keeps the name "c"; plain "c" has the empty
// folder, which resolve takes as the root. The empty path is refused because the root has no
// parent to act from.
bool open_parent(const Root& root, const std::string& relative, Parent& parent) {
  if (relative.empty()) {
    errno = EINVAL;
    return false;
  }
  parent.root = open_root(root);
  if (!parent.root.valid()) return false;
  auto slash = relative.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  parent.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  parent.dir = resolve(parent.root.get(), folder, O_PATH | O_DIRECTORY);
  return parent.dir.valid();
}

// open_parent, then the entry's own status (a final link is not followed).
bool examine_entry(const Root& root, const std::string& relative, Parent& parent, struct stat& info) {
  return open_parent(root, relative, parent) &&
         ::fstatat(parent.dir.get(), parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// False (errno EPERM) when `info` is a linked non-directory that `owner` does not own.
bool owner_may_change(const struct stat& info, std::optional<std::uint32_t> owner) {
  // Without an `owner` nothing is checked. With owner 1000, a file of uid 0 with two links is
  // refused, and the same file with one link passes. Directories pass whatever their count, since
  // subdirectories can raise it.
  if (!owner || S_ISDIR(info.st_mode) || info.st_nlink <= 1 || info.st_uid == *owner) return true;
  errno = EPERM;
  return false;
}

// The resolved entry (never a link) when `owner` may change it; else invalid, errno set.
Fd resolve_changeable(const Root& root, const std::string& relative, std::optional<std::uint32_t> owner) {
  Fd root_fd = open_root(root);
  if (!root_fd.valid()) return Fd();
  // O_PATH needs no read permission on the entry and pins the inode, so the ownership check and
  // the caller's later change act on the same one.
  Fd entry = resolve(root_fd.get(), relative, O_PATH);
  struct stat info;
  if (!entry.valid() || ::fstat(entry.get(), &info) != 0) return Fd();
  if (!owner_may_change(info, owner)) return Fd();
  return entry;
}

// Inode numbers are unique only within one device, so both must match.
bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes everything inside the open directory `dir` (on device `device`).
int empty_directory(int dir, dev_t device, int depth) {
  // Bounds the recursion and the descriptors held, since each level keeps its directory open. The
  // top directory is depth 0. What was removed before a failure stays removed.
  if (depth >= kMaxTreeDepth) {
    errno = ELOOP;
    return -1;
  }
  // Names are read first: removing entries while reading a directory may
  // skip or repeat entries.
  std::vector<std::string> names;
  {
    // The stream takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and `dir` stays usable below. The two share one read position, hence the rewind.
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
      ::close(copy);
      return -1;
    }
    ::rewinddir(stream);
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (dirent* entry = ::readdir(stream)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Saved before closedir can overwrite it.
    int read_error = errno;
    ::closedir(stream);
    if (read_error != 0) {
      errno = read_error;
      return -1;
    }
  }
  for (const auto& name : names) {
    struct stat info;
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(info.st_mode)) {
      // A subdirectory on another device has a different file system mounted on it; stop before
      // anything inside is removed.
      if (info.st_dev != device) {
        errno = EXDEV;
        return -1;
      }
      Fd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened;
      if (!child.valid() || ::fstat(child.get(), &opened) != 0) return -1;
      // The name may have been given to another directory between fstatat and openat, so the
      // opened one must be the one examined.
      if (!same_entry(info, opened)) {
        errno = ESTALE;
        return -1;
      }
      if (empty_directory(child.get(), device, depth + 1) != 0) return -1;
      child.reset();
      // Removes only an empty directory, so an entry added in the meantime makes this fail instead
      // of being lost.
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return -1;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      return -1;
    }
  }
  return 0;
}

// Keeps no state between calls: each method starts from the Root it is given, works relative to
// descriptors it opened, and closes them on return.
class LinuxRootFileSystem final : public RootFileSystem {
 public:
  std::shared_ptr<const OpenFolder> open_folder(const std::string& path, std::optional<std::uint32_t> owner,
                                                int& error) override {
    // A relative path would be resolved against the process's working directory.
    if (path.empty() || path[0] != '/') {
      error = EINVAL;
      return nullptr;
    }
    // Mounts may be crossed (a home often lies on a file system of its own);
    // links may not: a name swapped for a link since it was looked at fails.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Fd folder(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how))));
    struct stat info;
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0) {
      error = errno;
      return nullptr;
    }
    // Checks the opened descriptor, not the path again, so the folder checked is the one handed
    // out.
    if (owner && info.st_uid != *owner) {
      error = EPERM;
      return nullptr;
    }
    error = 0;
    return std::make_shared<LinuxOpenFolder>(std::move(folder));
  }

  FsResult make_directory(const Root& root, const std::string& relative, unsigned mode) override {
    Parent parent;
    if (!open_parent(root, relative, parent)) return from_errno();
    // The process umask still reduces `mode`; a name already in use fails with EEXIST.
    if (::mkdirat(parent.dir.get(), parent.name.c_str(), mode) != 0) return from_errno();
    return FsResult::ok();
  }

  FsResult copy_file(const Root& src_root, const std::string& src_relative,
                     const Root& dst_root, const std::string& dst_relative,
                     bool copy_metadata) override {
    Fd src_root_fd = open_root(src_root);
    if (!src_root_fd.valid()) return from_errno();
    // O_NONBLOCK so that a FIFO cannot hold the worker; it is refused below.
    Fd source = resolve(src_root_fd.get(), src_relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!source.valid()) return from_errno();
    struct stat info;
    if (::fstat(source.get(), &info) != 0) return from_errno();
    if (!S_ISREG(info.st_mode)) return FsResult::failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    ::fcntl(source.get(), F_SETFL, 0);

    Parent parent;
    if (!open_parent(dst_root, dst_relative, parent)) return from_errno();
    // O_EXCL fails on any existing name, even a link, so the cleanup below only follows a file
    // this call created. Masking with 0777 drops the set-user-ID, set-group-ID and sticky bits.
    Fd target(::openat(parent.dir.get(), parent.name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, info.st_mode & 0777));
    if (!target.valid()) return from_errno();
    int error = copy_data(source.get(), target.get());
    if (error == 0 && copy_metadata) {
      // Times are set after the data, because writing changes them. fchmod undoes the umask: a
      // 0666 source under umask 022 is created as 0644, then set to 0666.
      timespec times[2] = {info.st_atim, info.st_mtim};
      if (::fchmod(target.get(), info.st_mode & 0777) != 0 || ::futimens(target.get(), times) != 0) error = errno;
    }
    // A partly written target is not left behind. `error` already holds the cause, so close and
    // unlinkat cannot disturb it.
    if (error != 0) {
      target.reset();
      ::unlinkat(parent.dir.get(), parent.name.c_str(), 0);
      return FsResult::failed(error);
    }
    return FsResult::ok();
  }

  FsResult remove(const Root& root, const std::string& relative,
                  std::optional<std::uint32_t> owner) override {
    Parent parent;
    struct stat info;
    if (!examine_entry(root, relative, parent, info) || !owner_may_change(info, owner)) return from_errno();
    bool directory = S_ISDIR(info.st_mode);
    if (directory && is_mount_point(parent.dir.get(), info)) return FsResult::failed(EXDEV);
    // Without AT_REMOVEDIR a directory is refused; with it, one that still has entries fails,
    // which is where remove differs from remove_tree.
    if (::unlinkat(parent.dir.get(), parent.name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
      return from_errno();
    }
    return FsResult::ok();
  }

  FsResult remove_tree(const Root& root, const std::string& relative,
                       std::optional<std::uint32_t> owner) override {
    Parent parent;
    struct stat info;
    if (!examine_entry(root, relative, parent, info) || !owner_may_change(info, owner)) return from_errno();
    // A symbolic link lands here too: the link itself goes, not what it points to.
    if (!S_ISDIR(info.st_mode)) {
      if (::unlinkat(parent.dir.get(), parent.name.c_str(), 0) != 0) return from_errno();
      return FsResult::ok();
    }
    if (is_mount_point(parent.dir.get(), info)) return FsResult::failed(EXDEV);
    Fd dir(::openat(parent.dir.get(), parent.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!dir.valid() || ::fstat(dir.get(), &opened) != 0) return from_errno();
    // The same swap check empty_directory makes for each subdirectory, here for the top one.
    if (!same_entry(info, opened)) return FsResult::failed(ESTALE);
    if (empty_directory(dir.get(), info.st_dev, 0) != 0) return from_errno();
    dir.reset();
    if (::unlinkat(parent.dir.get(), parent.name.c_str(), AT_REMOVEDIR) != 0) return from_errno();
    return FsResult::ok();
  }

  FsResult change_mode(const Root& root, const std::string& relative, unsigned mode,
                       std::optional<std::uint32_t> owner) override {
    Fd entry = resolve_changeable(root, relative, owner);
    if (!entry.valid()) return from_errno();
#ifdef SYS_fchmodat2
    // fchmod does not accept an O_PATH descriptor; the empty path with AT_EMPTY_PATH means the
    // descriptor's own inode. Only ENOSYS, a kernel without this call, goes on to the /proc way.
    if (::syscall(SYS_fchmodat2, entry.get(), "", mode, AT_EMPTY_PATH) == 0) return FsResult::ok();
    if (errno != ENOSYS) return from_errno();
#endif
    // Older kernels: the descriptor's own entry in /proc names exactly the
    // inode resolved above (never a link: resolution refused those).
    std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    if (::chmod(self.c_str(), mode) != 0) return from_errno();
    return FsResult::ok();
  }

  FsResult change_owner(const Root& root, const std::string& relative,
                        std::uint32_t uid, std::uint32_t gid, std::optional<std::uint32_t> owner) override {
    Fd entry = resolve_changeable(root, relative, owner);
    if (!entry.valid()) return from_errno();
    // By the chown convention an ID of 4294967295 (-1) leaves that ID unchanged.
    if (::fchownat(entry.get(), "", static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                   AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      return from_errno();
    }
    return FsResult::ok();
  }

  std::optional<EntryKind> entry_kind(const Root& root, const std::string& relative) override {
    Parent parent;
    struct stat info;
    // Any failure gives no kind, not just a missing entry. A link to a directory is kOther, as the
    // link itself is examined.
    if (!examine_entry(root, relative, parent, info)) return std::nullopt;
    return S_ISDIR(info.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
  }

 private:
  // An entry on another device than its parent is a mount point. When the parent cannot be
  // examined the answer is also true, so callers refuse to remove.
  static bool is_mount_point(int parent_dir, const struct stat& entry) {
    struct stat parent_info;
    return ::fstat(parent_dir, &parent_info) != 0 || parent_info.st_dev != entry.st_dev;
  }

  // 0 or an errno value.
  static int copy_data(int from, int to) {
    while (true) {
      // Null offsets advance both files' own positions, so the read and write loop below can carry
      // on wherever this one stopped. Each call asks for at most 1 MiB; 0 means the end of the
      // source.
      ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 20, 0);
      if (copied == 0) return 0;
      if (copied > 0) continue;
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between this pair of files, so plain reads and
      // writes are tried; others, such as a full disk, are final.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      break;
    }
    char buffer[64 * 1024];
    while (true) {
      ssize_t got = ::read(from, buffer, sizeof(buffer));
      if (got == 0) return 0;
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // write may take less than asked: of 65536 bytes read, if 40000 are written, the next turn
      // sends the other 25536.
      for (ssize_t done = 0; done < got;) {
        ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
        if (put < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        done += put;
      }
    }
  }
};

}  // namespace

// The only way to the class from outside, which sees just the RootFileSystem interface.
std::shared_ptr<RootFileSystem> make_linux_root_file_system() {
  return std::make_shared<LinuxRootFileSystem>();
}

}  // namespace Vantrel::Platform
