#include "platform/peer/linux/SockDiagPeerOwnerLookup.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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

std::string read_file(const std::string& path) {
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

namespace {

// Errors with which the system says it offers no socket diagnostics, as
// opposed to having no such socket or running short of something.
bool not_offered(int error) {
  return error == EINVAL || error == EOPNOTSUPP || error == EPROTONOSUPPORT || error == EAFNOSUPPORT ||
         error == ENOSYS || error == EACCES || error == EPERM;
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

DiagRequest diag_request(bool v6, uint32_t sequence) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = v6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

// One message of the kernel's answer to a request.
struct Received {
  enum Kind { kSocket, kError, kDone, kFailed } kind = kFailed;
  int error = 0;       // kError: the errno the kernel gave, 0 for none
  inet_diag_msg socket{};  // kSocket
};

bool send_request(int fd, const DiagRequest& message) {
  return ::send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message);
}

// The next message answering request `sequence`; answers to earlier
// requests (one that timed out) are skipped.
class Receiver {
 public:
  Receiver(int fd, uint32_t sequence) : fd_(fd), sequence_(sequence) {}

  Received next() {
    for (;;) {
      if (at_ >= length_) {
        sockaddr_nl from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer_, sizeof buffer_, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0 && errno == EINTR) continue;
        // Only the kernel speaks here: the socket is connected to it.
        if (n <= 0 || from.nl_pid != 0) return {};
        at_ = 0;
        length_ = static_cast<std::size_t>(n);
      }
      if (length_ - at_ < sizeof(nlmsghdr)) return {};
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer_ + at_);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > length_ - at_) return {};
      at_ += std::min<std::size_t>(NLMSG_ALIGN(h->nlmsg_len), length_ - at_);
      if (h->nlmsg_seq != sequence_) continue;
      Received out;
      if (h->nlmsg_type == NLMSG_DONE) {
        out.kind = Received::kDone;
      } else if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
        out.kind = Received::kError;
        out.error = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        out.kind = Received::kSocket;
        std::memcpy(&out.socket, NLMSG_DATA(h), sizeof out.socket);
      } else {
        continue;
      }
      return out;
    }
  }

 private:
  const int fd_;
  const uint32_t sequence_;
  alignas(nlmsghdr) char buffer_[8192];
  std::size_t at_ = 0, length_ = 0;
};

constexpr std::size_t kMostIdleChannels = 16;

}  // namespace

SockDiagPeerOwnerLookup::SockDiagPeerOwnerLookup(std::string tables) : tables_(std::move(tables)) {}

SockDiagPeerOwnerLookup::~SockDiagPeerOwnerLookup() {
  MutexLock lock(mutex_);
  for (const Channel& c : idle_) ::close(c.fd);
}

std::optional<SockDiagPeerOwnerLookup::Channel> SockDiagPeerOwnerLookup::take_channel(bool* offered) {
  {
    MutexLock lock(mutex_);
    if (!idle_.empty()) {
      const Channel c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    *offered = !not_offered(errno);
    return std::nullopt;
  }
  // The kernel answers at once; the bound keeps a lookup from hanging a
  // server thread should it not.
  const timeval timeout{1, 0};
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // Connected to the kernel, the socket takes no message from any process.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return Channel{fd, 0};
}

void SockDiagPeerOwnerLookup::give_back(Channel channel) {
  {
    MutexLock lock(mutex_);
    if (idle_.size() < kMostIdleChannels) {
      idle_.push_back(channel);
      return;
    }
  }
  ::close(channel.fd);
}

SockDiagPeerOwnerLookup::Offer SockDiagPeerOwnerLookup::offer_for(Channel& channel, bool v6) {
  std::atomic<int>& known = offer_[v6 ? 1 : 0];
  if (const int offer = known.load(); offer != kUnknown) return static_cast<Offer>(offer);
  // A dump of no state at all: the kernel answers at once, and says so
  // where it has no diagnostics for the family (a single socket asked for
  // would get "no such socket" then).
  DiagRequest message = diag_request(v6, ++channel.sequence);
  message.header.nlmsg_flags |= NLM_F_DUMP;
  message.request.idiag_states = 0;
  if (!send_request(channel.fd, message)) return kUnknown;
  Receiver receiver(channel.fd, channel.sequence);
  for (;;) {
    const Received r = receiver.next();
    if (r.kind == Received::kSocket) continue;
    Offer offer = kUnknown;
    if (r.kind == Received::kDone || (r.kind == Received::kError && r.error == 0)) offer = kOffered;
    if (r.kind == Received::kError && (r.error == ENOENT || not_offered(r.error))) offer = kNotOffered;
    if (offer != kUnknown) known.store(offer);
    return offer;
  }
}

SockDiagPeerOwnerLookup::DiagAnswer SockDiagPeerOwnerLookup::ask_sock_diag(const TcpEndpoint& local_in,
                                                                          const TcpEndpoint& remote_in) {
  const TcpEndpoint local = unmapped(local_in);
  const TcpEndpoint remote = unmapped(remote_in);
  if (!same_family(local, remote)) return {};
  bool offered = true;
  std::optional<Channel> channel = take_channel(&offered);
  if (!channel) return {offered, std::nullopt};
  const auto failed = [&] {
    ::close(channel->fd);  // a socket that failed once is not used again
    return DiagAnswer{};
  };
  switch (offer_for(*channel, remote.v6)) {
    case kOffered:
      break;
    case kNotOffered:
      give_back(*channel);
      return {false, std::nullopt};
    case kUnknown:
      return failed();
  }

  DiagRequest message = diag_request(remote.v6, ++channel->sequence);
  message.request.idiag_states = ~0u;
  // The client's socket: its own end is our peer, its far end is us.
  message.request.id.idiag_sport = htons(remote.port);
  message.request.id.idiag_dport = htons(local.port);
  std::memcpy(message.request.id.idiag_src, remote.address.data(), remote.v6 ? 16 : 4);
  std::memcpy(message.request.id.idiag_dst, local.address.data(), local.v6 ? 16 : 4);
  if (!send_request(channel->fd, message)) return failed();
  const Received r = Receiver(channel->fd, channel->sequence).next();
  if (r.kind == Received::kFailed || r.kind == Received::kDone) return failed();
  give_back(*channel);
  if (r.kind == Received::kError) {
    // Anything but a refusal of the request itself (no such socket) is an
    // answer: the client has no owner to be found.
    if (!not_offered(r.error)) return {};
    offer_[remote.v6 ? 1 : 0].store(kNotOffered);
    return {false, std::nullopt};
  }
  // The kernel may fall back to a listener on the port; only the exact
  // socket asked for counts.
  const inet_diag_msg& answer = r.socket;
  const std::size_t bytes = remote.v6 ? 16 : 4;
  if (answer.id.idiag_sport != htons(remote.port) || answer.id.idiag_dport != htons(local.port) ||
      std::memcmp(answer.id.idiag_src, remote.address.data(), bytes) != 0 ||
      std::memcmp(answer.id.idiag_dst, local.address.data(), bytes) != 0 ||
      !held_client_socket(answer.idiag_state, answer.idiag_inode))
    return {};
  return {true, answer.idiag_uid};
}

std::optional<uint32_t> SockDiagPeerOwnerLookup::owner_by_connection_table(const TcpEndpoint& local_in,
                                                                          const TcpEndpoint& remote_in) const {
  const TcpEndpoint local = unmapped(local_in);
  const TcpEndpoint remote = unmapped(remote_in);
  if (!same_family(local, remote)) return std::nullopt;
  return owner_in_connection_table(read_file(tables_ + (remote.v6 ? "/tcp6" : "/tcp")), remote, local);
}

std::optional<uint32_t> SockDiagPeerOwnerLookup::owner_of_client(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const DiagAnswer answer = ask_sock_diag(local, remote);
  if (answer.offered) return answer.owner;
  return owner_by_connection_table(local, remote);
}

uint32_t SockDiagPeerOwnerLookup::own_user_id() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace Vantrel::Platform
