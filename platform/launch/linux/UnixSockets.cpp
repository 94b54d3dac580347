#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/launch/LaunchJob.h"

static_assert(sizeof(sockaddr_un::sun_path) > Vantrel::Platform::kMaxUnixSocketPath);

namespace Vantrel::Platform {
namespace {

sockaddr_un make_address(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

UnixSocketResult failure(UnixSocketStep step, int error) {
  UnixSocketResult result;
  result.failed = step;
  result.error = error;
  return result;
}

UnixSocketResult fail(int fd, UnixSocketStep step, int error) {
  close_descriptor(fd);
  return failure(step, error);
}

// The account name of `uid`, as refusals name it.
std::string account_name_of(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] != '\0')
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The device number of the file system `path` lies on, as the socket
// diagnostics report it: the kernel's own (major << 20 | minor), from
// /proc/self/mountinfo for the mount the file is on. stat's may name another
// device (btrfs gives each subvolume one, an overlay over several file
// systems gives the one below); stat's serves only when the mount is not
// found.
std::uint32_t file_system_device(const std::string& path, const struct stat& file) {
  const auto kernel_encoding = [](unsigned major_number, unsigned minor_number) {
    return static_cast<std::uint32_t>((major_number << 20) | minor_number);
  };
  std::optional<std::uint32_t> device;
  struct statx facts {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &facts) == 0 &&
      (facts.stx_mask & STATX_MNT_ID) != 0) {
    if (std::FILE* table = std::fopen("/proc/self/mountinfo", "re")) {
      char* line = nullptr;
      std::size_t size = 0;
      // Mount id, parent id, major:minor, ...
      while (!device && ::getline(&line, &size, table) >= 0) {
        unsigned long long id = 0;
        unsigned major_number = 0, minor_number = 0;
        if (std::sscanf(line, "%llu %*u %u:%u", &id, &major_number, &minor_number) == 3 && id == facts.stx_mnt_id)
          device = kernel_encoding(major_number, minor_number);
      }
      std::free(line);
      std::fclose(table);
    }
  }
  return device.value_or(kernel_encoding(major(file.st_dev), minor(file.st_dev)));
}

// Whether a listening socket is bound to the very file `file` describes (on
// the file system `device` names), as the kernel's socket diagnostics tell
// it (anyone may ask; nobody is connected to). The file's identity, not its
// path, so that a listener at the same path in another mount namespace (a
// private /var/tmp) or one whose file was since removed does not count.
// nullopt when the diagnostics cannot be read.
std::optional<bool> listener_bound_to(const struct stat& file, std::uint32_t device) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct Request {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = 1u << TCP_LISTEN;
  message.request.udiag_show = UDIAG_SHOW_VFS;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // Connected to the kernel, the socket takes no message from any process;
  // the kernel answers at once, the bound only keeps a start from hanging.
  const timeval timeout{5, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != 0 ||
      ::send(fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<char> buffer(32 * 1024);
  bool found = false;
  bool complete = false;
  for (bool done = false; !done;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t received = static_cast<std::size_t>(n);
    for (std::size_t at = 0; !done && received - at >= sizeof(nlmsghdr);) {
      auto* h = reinterpret_cast<nlmsghdr*>(buffer.data() + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > received - at) break;
      at += std::min<std::size_t>(NLMSG_ALIGN(h->nlmsg_len), received - at);
      if (h->nlmsg_seq != message.header.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) {
        complete = h->nlmsg_type == NLMSG_DONE;
        done = true;
      } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        auto* attribute =
            reinterpret_cast<rtattr*>(static_cast<char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(unix_diag_msg)));
        int length = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(sizeof(unix_diag_msg))));
        for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
          if (attribute->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(attribute) < static_cast<int>(sizeof(unix_diag_vfs)))
            continue;
          unix_diag_vfs vfs;
          std::memcpy(&vfs, RTA_DATA(attribute), sizeof vfs);
          // The kernel gives the inode's low 32 bits only.
          found = found || (vfs.udiag_vfs_ino == static_cast<std::uint32_t>(file.st_ino) && vfs.udiag_vfs_dev == device);
        }
      }
    }
  }
  ::close(fd);
  if (found) return true;
  if (complete) return false;
  return std::nullopt;
}

// What a connect that never waits says of the socket at `path`: true when
// something accepts connections there (a listener whose queue is full
// counts), false when the kernel refuses because nothing listens on that very
// file, in whichever network namespace; nullopt when it cannot tell (errno
// set): this process may not connect (another account's owner-only socket),
// or has no descriptor to try with. ENOENT: the file went meanwhile.
std::optional<bool> answers_at(const std::string& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return std::nullopt;
  sockaddr_un address = make_address(path);
  const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int error = rc == 0 ? 0 : errno;
  close_descriptor(probe);
  if (rc == 0 || error == EAGAIN || error == EINPROGRESS) return true;
  if (error == ECONNREFUSED) return false;
  errno = error;
  return std::nullopt;
}

// The lock that serialises the starts in one folder: held on the folder
// itself, so that nothing is left behind and nothing in a shared folder can
// stand in for it. Waits up to 10 seconds for another start to finish; a
// folder that cannot be opened for want of access is not locked (the checks
// still hold; only a race with another start is not ruled out).
class FolderLock {
 public:
  explicit FolderLock(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    for (int attempt = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; ++attempt) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || attempt == 1000) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
      }
      ::usleep(10 * 1000);
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Why the folder is not locked: EWOULDBLOCK when another start held the
  // lock throughout, EMFILE or ENFILE when no descriptor was to be had.
  int error() const { return fd_ >= 0 ? 0 : error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

SocketFileIdentity identity_of(const struct stat& file) {
  return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
}

// Makes room for a new socket at `path`: nothing there, or a socket no
// listener is bound to (removed). Returns kNone when the path is free; the
// owner of what was found there is named on refusal, and on success when a
// dead socket was removed. REQUIRES: the folder's lock is held.
UnixSocketResult clear_stale_socket(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    // Missing is the usual case; other errors show up again at bind.
    return {};
  }
  const auto found = [&](UnixSocketStep step, int error) {
    UnixSocketResult result = failure(step, error);
    result.owner = info.st_uid;
    result.owner_name = account_name_of(info.st_uid);
    return result;
  };
  if (!S_ISSOCK(info.st_mode)) return found(UnixSocketStep::kNotASocket, EEXIST);
  // The diagnostics first: they tell of another account's socket too, and
  // nobody is connected to (a live agent sees no client come and go).
  const std::optional<bool> bound = listener_bound_to(info, file_system_device(path, info));
  if (bound.value_or(false)) return found(UnixSocketStep::kInUse, EADDRINUSE);
  // A listener they cannot show (another network namespace's) answers a
  // connect, where this process may connect; only a refusal says "dead".
  std::optional<bool> answers = answers_at(path);
  if (!answers && errno == EACCES && info.st_uid == ::geteuid() &&
      ::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) == 0) {
    // The account's own socket whose mode keeps its owner out: its owner may
    // open it up again (as the agent makes it), and then ask; never through
    // a link put in its place meanwhile.
    answers = answers_at(path);
  }
  if (answers.value_or(false)) return found(UnixSocketStep::kInUse, EADDRINUSE);
  if (!answers) {
    const int why = errno;
    if (why == ENOENT) return {};  // gone meanwhile
    // No descriptor for the connect: the refusal says so, not that nothing
    // could be seen.
    if (why == EMFILE || why == ENFILE) return found(UnixSocketStep::kCreate, why);
    UnixSocketResult undecided = found(UnixSocketStep::kUndecided, why);
    undecided.none_in_namespace = bound.has_value();
    return undecided;
  }
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};  // gone meanwhile
    return found(UnixSocketStep::kRemove, errno);
  }
  return found(UnixSocketStep::kNone, 0);
}

}  // namespace

UnixSocketResult listen_unix_socket(const std::string& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(UnixSocketStep::kCreate, errno);
  if (path.size() > kMaxUnixSocketPath || path.find('\0') != std::string::npos) {
    return fail(fd, UnixSocketStep::kPathTooLong, ENAMETOOLONG);
  }
  const FolderLock lock(path);
  if (lock.error() == EWOULDBLOCK) return fail(fd, UnixSocketStep::kBusy, EWOULDBLOCK);
  // Without a descriptor for the lock there is none for the checks either.
  if (lock.error() == EMFILE || lock.error() == ENFILE) return fail(fd, UnixSocketStep::kCreate, lock.error());
  const UnixSocketResult cleared = clear_stale_socket(path);
  if (cleared.failed != UnixSocketStep::kNone) {
    close_descriptor(fd);
    return cleared;
  }

  sockaddr_un address = make_address(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return fail(fd, UnixSocketStep::kBind, errno);
  }
  // Nobody can connect before listen(), so tightening the mode here leaves
  // no window in which another user reaches the socket.
  if (::chmod(path.c_str(), 0600) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return fail(fd, UnixSocketStep::kChmod, error);
  }
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(fd, UnixSocketStep::kBind, error);
  }
  if (::listen(fd, backlog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(fd, UnixSocketStep::kListen, error);
  }
  UnixSocketResult made = cleared;
  made.fd = fd;
  made.file = identity_of(file);
  return made;
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

std::size_t descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(files.rlim_cur);
}

int reserve_descriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

RefusedConnections refuse_pending_connections(int fd, int& spare) {
  if (spare >= 0) ::close(spare);
  spare = -1;
  RefusedConnections result;
  for (;;) {
    // Never blocks, whatever the descriptor's mode: accept only what is pending.
    pollfd pending{fd, POLLIN, 0};
    if (::poll(&pending, 1, 0) != 1 || !(pending.revents & POLLIN)) break;
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) break;  // none pending (or still none to spare)
    const int probe = reserve_descriptor();
    if (probe >= 0) {
      // Descriptors are free again: this client is served, not refused.
      ::close(probe);
      result.accepted = connection;
      break;
    }
    ::close(connection);
    ++result.refused;
  }
  spare = reserve_descriptor();
  return result;
}

void stop_listening(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

SocketFileCheck check_socket_file(const std::string& path, const SocketFileIdentity& made) {
  SocketFileCheck check;
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) {
    // Only a file that is gone counts as removed; a passing error does not.
    if (errno == ENOENT || errno == ENOTDIR) check.state = SocketFileCheck::State::kRemoved;
    return check;
  }
  if (identity_of(facts) == made) return check;
  check.state = SocketFileCheck::State::kReplaced;
  check.socket = S_ISSOCK(facts.st_mode);
  check.owner_name = account_name_of(facts.st_uid);
  return check;
}

bool remove_own_socket_file(const std::string& path, const SocketFileIdentity& made) {
  if (made == SocketFileIdentity{}) return false;
  // Under the folder's lock: a start that takes the path after the check
  // would otherwise lose its new socket file to this removal.
  const FolderLock lock(path);
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0 || !S_ISSOCK(facts.st_mode) || !(identity_of(facts) == made)) return false;
  return ::unlink(path.c_str()) == 0;
}

std::string error_text(int error) { return std::generic_category().message(error); }

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred credentials;
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof(credentials)) {
    return std::nullopt;
  }
  return PeerCredentials{static_cast<std::int32_t>(credentials.pid),
                         static_cast<std::uint32_t>(credentials.uid),
                         static_cast<std::uint32_t>(credentials.gid)};
}

}  // namespace Vantrel::Platform
