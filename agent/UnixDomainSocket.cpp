#include "agent/UnixDomainSocket.h"

#include <stdexcept>

#include "platform/launch/LaunchJob.h"

namespace Vantrel::Launch {

UnixDomainSocket::UnixDomainSocket(const std::string& path) {
  using Platform::UnixSocketStep;
  const Platform::UnixSocketResult result = Platform::listen_unix_socket(path, 128);
  const std::string error = Platform::error_text(result.error);
  switch (result.failed) {
    case UnixSocketStep::kNone:
      fd = result.fd;
      path_ = path;
      return;
    case UnixSocketStep::kCreate:
      throw std::runtime_error("Cannot create the UNIX domain socket at " + path);
    case UnixSocketStep::kPathTooLong:
      throw std::runtime_error("UNIX domain socket path too long: " + path);
    case UnixSocketStep::kInUse:
      throw std::runtime_error("Another agent is already listening on the UNIX domain socket at " + path);
    case UnixSocketStep::kNotASocket:
      throw std::runtime_error("Cannot replace " + path + ": it is not a UNIX domain socket");
    case UnixSocketStep::kRemove:
      throw std::runtime_error("Cannot remove the stale UNIX domain socket at " + path + ": ERROR: " + error);
    case UnixSocketStep::kBind:
      throw std::runtime_error("Cannot bind the UNIX domain socket at " + path + ": ERROR: " + error);
    case UnixSocketStep::kChmod:
      throw std::runtime_error("Cannot restrict access to the UNIX domain socket at " + path + ": ERROR: " + error);
    case UnixSocketStep::kListen:
      throw std::runtime_error("Cannot listen on the UNIX domain socket at " + path + ": ERROR: " + error);
  }
  throw std::runtime_error("Cannot create the UNIX domain socket at " + path);
}

UnixDomainSocket::~UnixDomainSocket() {
  // The file goes with the socket: one left in a shared folder by a root run
  // would refuse every later user, who may not remove it.
  Platform::remove_own_socket_file(path_);
  Platform::close_descriptor(fd);
}

}  // namespace Vantrel::Launch
