#pragma once
// Who is at the other end of a local socket, read from the kernel.
#include <optional>

class QLocalSocket;

namespace Vantrel::Platform {

// The peer's user id; nothing when the kernel does not tell.
std::optional<unsigned> localPeerUid(QLocalSocket& socket);

// Whether the peer runs as our own user.
bool localPeerIsUs(QLocalSocket& socket);

}  // namespace Vantrel::Platform
