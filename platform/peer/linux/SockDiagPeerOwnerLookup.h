#pragma once
// PeerOwnerLookup on Linux. The client's socket is asked for by its address
// pair over NETLINK_SOCK_DIAG (inet_diag), whose answer carries the socket's
// owner. Once the kernel has answered, its answer stands: a socket no process
// holds open any more (a client that sent and hung up at once), or one the
// kernel does not know, has no owner, at the cost of one question. Only where
// the kernel offers no socket diagnostics (the netlink socket cannot be
// opened, or the kernel refuses the request) are the connection tables
// tcp and tcp6 searched instead: their size is for any account to grow.
//
// Thread safety: as PeerOwnerLookup. The object keeps its netlink sockets
// open for its lifetime, one for each lookup running at the same time (so
// one per server loop), rather than one per connection.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/peer/PeerOwnerLookup.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class SockDiagPeerOwnerLookup : public PeerOwnerLookup {
 public:
  // `tables`: the folder holding the connection tables tcp and tcp6.
  explicit SockDiagPeerOwnerLookup(std::string tables = "/proc/net");
  ~SockDiagPeerOwnerLookup() override;
  SockDiagPeerOwnerLookup(const SockDiagPeerOwnerLookup&) = delete;
  SockDiagPeerOwnerLookup& operator=(const SockDiagPeerOwnerLookup&) = delete;

  std::optional<uint32_t> owner_of_client(const TcpEndpoint& local, const TcpEndpoint& remote) override;
  uint32_t own_user_id() override;

  // What the socket diagnostics said of the client's socket.
  struct DiagAnswer {
    bool offered = true;           // false: the kernel offers no socket diagnostics here
    std::optional<uint32_t> owner;  // the owner; nullopt also when offered but not answered
  };
  // The two ways on their own, for tests.
  DiagAnswer ask_sock_diag(const TcpEndpoint& local, const TcpEndpoint& remote);
  std::optional<uint32_t> owner_by_connection_table(const TcpEndpoint& local, const TcpEndpoint& remote) const;

 private:
  // A netlink socket and the number of its last request.
  struct Channel {
    int fd = -1;
    uint32_t sequence = 0;
  };
  enum Offer : int { kUnknown, kOffered, kNotOffered };

  // An open channel; nullopt when none can be opened, `*offered` false when
  // the kernel has no socket diagnostics at all.
  std::optional<Channel> take_channel(bool* offered);
  // Keeps a channel that ended a question cleanly for the next lookup.
  void give_back(Channel channel);
  // Whether the kernel diagnoses TCP sockets of the family, asked once each.
  Offer offer_for(Channel& channel, bool v6);

  const std::string tables_;
  std::atomic<int> offer_[2] = {kUnknown, kUnknown};  // IPv4, IPv6
  Mutex mutex_;  // a leaf lock, held only to take or give back a channel
  std::vector<Channel> idle_ GUARDED_BY(mutex_);
};

// The owner of the socket whose own end is `client` and whose far end is
// `server` in the text of a /proc/net/tcp or /proc/net/tcp6 table, as the
// kernel writes it (addresses as the hex of their 32-bit words in host order);
// nullopt when no socket a process holds open there has that pair.
std::optional<uint32_t> owner_in_connection_table(const std::string& table, const TcpEndpoint& client,
                                                  const TcpEndpoint& server);

}  // namespace Vantrel::Platform
