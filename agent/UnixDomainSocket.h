#pragma once
// The agent's own listening socket in user mode (when no service manager
// hands it one). The socket file is made owner-only; a stale file of an
// earlier run is replaced, but never one that another running agent still
// answers on, and never anything that is not a socket.
#include <string>

namespace Vantrel::Launch {

class UnixDomainSocket {
 public:
  // Creates, binds and listens (backlog 128) on `path`; throws
  // std::runtime_error with the reason on failure, leaving nothing open.
  explicit UnixDomainSocket(const std::string& path);
  // Removes the socket file (while it is still a socket of this user) and
  // closes the descriptor.
  ~UnixDomainSocket();

  UnixDomainSocket(const UnixDomainSocket&) = delete;
  UnixDomainSocket& operator=(const UnixDomainSocket&) = delete;

  int fd = -1;  // the listening descriptor

 private:
  std::string path_;
};

}  // namespace Vantrel::Launch
