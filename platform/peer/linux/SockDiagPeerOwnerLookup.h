#pragma once
// PeerOwnerLookup on Linux. The client's socket is asked for by its address
// pair over NETLINK_SOCK_DIAG (inet_diag), whose answer carries the socket's
// owner; where the kernel offers no socket diagnostics the connection tables
// /proc/net/tcp and /proc/net/tcp6 are searched instead. A socket no process
// holds open any more (a client that sent and hung up at once) counts as not
// found: the kernel reports such a socket as root's.
//
// Thread safety: as PeerOwnerLookup; each lookup opens its own netlink socket.
#include <optional>
#include <string>

#include "platform/peer/PeerOwnerLookup.h"

namespace Vantrel::Platform {

class SockDiagPeerOwnerLookup : public PeerOwnerLookup {
 public:
  std::optional<uint32_t> owner_of_client(const TcpEndpoint& local, const TcpEndpoint& remote) override;
  uint32_t own_user_id() override;

  // The two ways on their own, for tests. The first is nullopt also when the
  // kernel offers no socket diagnostics.
  static std::optional<uint32_t> owner_by_sock_diag(const TcpEndpoint& local, const TcpEndpoint& remote);
  static std::optional<uint32_t> owner_by_connection_table(const TcpEndpoint& local, const TcpEndpoint& remote);
};

// The owner of the socket whose own end is `client` and whose far end is
// `server` in the text of a /proc/net/tcp or /proc/net/tcp6 table, as the
// kernel writes it (addresses as the hex of their 32-bit words in host order);
// nullopt when no socket a process holds open there has that pair.
std::optional<uint32_t> owner_in_connection_table(const std::string& table, const TcpEndpoint& client,
                                                  const TcpEndpoint& server);

}  // namespace Vantrel::Platform
