#include "platform/peer/linux/SockDiagPeerOwnerLookup.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Vantrel::Platform {

namespace {

// A v4-mapped v6 address pair (a dual-stack listener) is the IPv4 one: the
// client's socket is an IPv4 socket then.
TcpEndpoint unmapped(const TcpEndpoint& e) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!e.v6 || std::memcmp(e.address.data(), prefix, sizeof prefix) != 0) return e;
  TcpEndpoint out;
  out.port = e.port;
  std::memcpy(out.address.data(), e.address.data() + 12, 4);
  return out;
}

bool same_family(const TcpEndpoint& a, const TcpEndpoint& b) { return a.v6 == b.v6; }

// Whether the socket found is a client's socket still held open by a
// process. One its process has closed has no file (inode 0), and the kernel
// reports a closed socket lingering in TIME_WAIT or FIN_WAIT2 as owned by
// root: none of them is anyone's.
bool held_client_socket(unsigned state, unsigned long inode) {
  return inode != 0 && state != TCP_TIME_WAIT && state != TCP_LISTEN && state != TCP_CLOSE &&
         state != 12 /* NEW_SYN_RECV */;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table's text of one address and port: the address's 32-bit words, each
// as the hex of its value in host order, then ":" and the port in hex.
std::string table_text(const TcpEndpoint& e) {
  std::string out;
  char word[9];
  const std::size_t words = e.v6 ? 4 : 1;
  for (std::size_t i = 0; i < words; ++i) {
    uint32_t value;
    std::memcpy(&value, e.address.data() + 4 * i, 4);
    std::snprintf(word, sizeof word, "%08X", value);
    out += word;
  }
  char port[6];
  std::snprintf(port, sizeof port, "%04X", e.port);
  return out + ":" + port;
}

bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<uint32_t> owner_in_connection_table(const std::string& table, const TcpEndpoint& client,
                                                  const TcpEndpoint& server) {
  const std::string want_local = table_text(client);
  const std::string want_remote = table_text(server);
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (!iequal(local, want_local) || !iequal(remote, want_remote)) continue;
    char* end = nullptr;
    const unsigned long st = std::strtoul(state.c_str(), &end, 16);
    if (end == state.c_str() || *end != '\0' || !held_client_socket(static_cast<unsigned>(st), inode)) continue;
    if (uid > UINT32_MAX) continue;
    return static_cast<uint32_t>(uid);
  }
  return std::nullopt;
}

std::optional<uint32_t> SockDiagPeerOwnerLookup::owner_by_sock_diag(const TcpEndpoint& local_in,
                                                                   const TcpEndpoint& remote_in) {
  const TcpEndpoint local = unmapped(local_in);
  const TcpEndpoint remote = unmapped(remote_in);
  if (!same_family(local, remote)) return std::nullopt;
  const Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return std::nullopt;
  // The kernel answers at once; the bound keeps a lookup from hanging a
  // server thread should it not.
  const timeval timeout{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = remote.v6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The client's socket: its own end is our peer, its far end is us.
  message.request.id.idiag_sport = htons(remote.port);
  message.request.id.idiag_dport = htons(local.port);
  std::memcpy(message.request.id.idiag_src, remote.address.data(), remote.v6 ? 16 : 4);
  std::memcpy(message.request.id.idiag_dst, local.address.data(), local.v6 ? 16 : 4);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    std::size_t at = 0;
    const std::size_t length = static_cast<std::size_t>(n);
    while (at < length && length - at >= sizeof(nlmsghdr)) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > length - at) return std::nullopt;
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* answer = reinterpret_cast<const inet_diag_msg*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
      // The kernel may fall back to a listener on the port; only the exact
      // socket asked for counts.
      const std::size_t bytes = remote.v6 ? 16 : 4;
      if (answer->id.idiag_sport != htons(remote.port) || answer->id.idiag_dport != htons(local.port) ||
          std::memcmp(answer->id.idiag_src, remote.address.data(), bytes) != 0 ||
          std::memcmp(answer->id.idiag_dst, local.address.data(), bytes) != 0 || !held_client_socket(answer->idiag_state, answer->idiag_inode))
        return std::nullopt;
      return answer->idiag_uid;
    }
  }
}

std::optional<uint32_t> SockDiagPeerOwnerLookup::owner_by_connection_table(const TcpEndpoint& local_in,
                                                                          const TcpEndpoint& remote_in) {
  const TcpEndpoint local = unmapped(local_in);
  const TcpEndpoint remote = unmapped(remote_in);
  if (!same_family(local, remote)) return std::nullopt;
  return owner_in_connection_table(read_file(remote.v6 ? "/proc/net/tcp6" : "/proc/net/tcp"), remote, local);
}

std::optional<uint32_t> SockDiagPeerOwnerLookup::owner_of_client(const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (std::optional<uint32_t> owner = owner_by_sock_diag(local, remote)) return owner;
  return owner_by_connection_table(local, remote);
}

uint32_t SockDiagPeerOwnerLookup::own_user_id() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace Vantrel::Platform
