#pragma once
// Who is on the other end of a loopback TCP connection. Anything on the
// machine can connect to 127.0.0.1, so a local server that serves one account
// maps each accepted connection to the account that owns the client's socket
// before it reads anything from it.
//
// All methods may be called from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace Vantrel::Platform {

// One end of a TCP connection.
struct TcpEndpoint {
  bool v6 = false;
  std::array<uint8_t, 16> address{};  // network order; an IPv4 address in the first four bytes
  uint16_t port = 0;                  // host order
};

class PeerOwnerLookup {
 public:
  virtual ~PeerOwnerLookup() = default;

  // The user id that owns the client's socket of the connection a server
  // accepted with `local` as its own end and `remote` as the client's; nullopt
  // when no live socket of this machine has that address pair (the client is
  // gone, it is on another machine, the system would not say). A client that
  // has gone costs no more than one that is there: no lookup reads a table
  // whose size another account controls where the system can answer directly.
  virtual std::optional<uint32_t> owner_of_client(const TcpEndpoint& local, const TcpEndpoint& remote) = 0;

  // The user id the process runs as.
  virtual uint32_t own_user_id() = 0;
};

}  // namespace Vantrel::Platform
