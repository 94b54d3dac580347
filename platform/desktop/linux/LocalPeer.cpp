/*
 * Asks the kernel through SO_PEERCRED which user is at the other end of a connected local socket,
 * and compares that id with our own real user id.
 */
#include "platform/desktop/linux/LocalPeer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalSocket>

namespace Vantrel::Platform {

std::optional<unsigned> localPeerUid(QLocalSocket& socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::nullopt;
  }
  return cred.uid;
}

bool localPeerIsUs(QLocalSocket& socket) {
  const std::optional<unsigned> uid = localPeerUid(socket);
  // A peer the kernel does not name counts as not ours.
  return uid && *uid == ::getuid();
}

}  // namespace Vantrel::Platform
