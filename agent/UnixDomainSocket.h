#pragma once
// The agent's own listening socket in user mode (when no service manager
// hands it one). The socket file is made owner-only; a socket file of an
// earlier run that no agent listens on is replaced (where this account may
// remove it; the log names whose it was), but never one that a running
// agent listens on or may listen on, and never anything that is not a
// socket. A refusal names the account that owns what is at the path.
#include <string>

#include "platform/launch/LaunchJob.h"

namespace Vantrel::Launch {

class UnixDomainSocket {
 public:
  // Creates, binds and listens (backlog 128) on `path`; throws
  // std::runtime_error with the reason on failure, leaving nothing open.
  explicit UnixDomainSocket(const std::string& path);
  // Removes the socket file (while the path still names the one made here)
  // and closes the descriptor.
  ~UnixDomainSocket();

  UnixDomainSocket(const UnixDomainSocket&) = delete;
  UnixDomainSocket& operator=(const UnixDomainSocket&) = delete;

  // Empty while the path still names the socket file made here; else why
  // clients can no longer reach this socket there (removed, or replaced).
  std::string lost() const;
  const std::string& path() const { return path_; }

  int fd = -1;  // the listening descriptor

 private:
  std::string path_;
  Platform::SocketFileIdentity file_;
};

}  // namespace Vantrel::Launch
