#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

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

UnixSocketResult fail(int fd, UnixSocketStep step, int error) {
  close_descriptor(fd);
  return UnixSocketResult{-1, step, error};
}

// Makes room for a new socket at `path`: nothing there, or a socket nobody
// answers on (removed). Returns kNone when the path is free.
UnixSocketResult clear_stale_socket(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    // Missing is the usual case; other errors show up again at bind.
    return {};
  }
  if (!S_ISSOCK(info.st_mode)) return {-1, UnixSocketStep::kNotASocket, EEXIST};

  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return {-1, UnixSocketStep::kRemove, errno};
  sockaddr_un address = make_address(path);
  int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  int connect_error = rc == 0 ? 0 : errno;
  close_descriptor(probe);
  if (rc == 0 || connect_error == EAGAIN) return {-1, UnixSocketStep::kInUse, EADDRINUSE};
  if (connect_error != ECONNREFUSED && connect_error != ENOENT) {
    return {-1, UnixSocketStep::kRemove, connect_error};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {-1, UnixSocketStep::kRemove, errno};
  return {};
}

}  // namespace

UnixSocketResult listen_unix_socket(const std::string& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, UnixSocketStep::kCreate, errno};
  if (path.size() > kMaxUnixSocketPath || path.find('\0') != std::string::npos) {
    return fail(fd, UnixSocketStep::kPathTooLong, ENAMETOOLONG);
  }
  UnixSocketResult cleared = clear_stale_socket(path);
  if (cleared.failed != UnixSocketStep::kNone) return fail(fd, cleared.failed, cleared.error);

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
  if (::listen(fd, backlog) != 0) return fail(fd, UnixSocketStep::kListen, errno);
  return {fd, UnixSocketStep::kNone, 0};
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

bool remove_own_socket_file(const std::string& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0 || !S_ISSOCK(facts.st_mode) || facts.st_uid != ::geteuid()) return false;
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
