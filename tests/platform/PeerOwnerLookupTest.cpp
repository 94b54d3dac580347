// The account lookup for loopback TCP clients, against real connections:
// the kernel's socket diagnostics and the connection tables each on their
// own and together, clients of this user, of another user and ones that
// have hung up; and the connection table's text read line by line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/peer/linux/SockDiagPeerOwnerLookup.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using Vantrel::Platform::SockDiagPeerOwnerLookup;
using Vantrel::Platform::TcpEndpoint;

// The child process takes this as its user and group id, and the planted tables name it as owner.
// It differs from 0, the id the kernel gives for closed sockets, so the two answers can't be
// confused.
constexpr uint32_t kOtherUser = 65534;

TcpEndpoint endpoint_of(const sockaddr_storage& address) {
  TcpEndpoint out;
  if (address.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address);
    out.v6 = true;
    std::memcpy(out.address.data(), &a6.sin6_addr, 16);
    out.port = ntohs(a6.sin6_port);
  } else {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(out.address.data(), &a4.sin_addr, 4);
    out.port = ntohs(a4.sin_port);
  }
  return out;
}

// Sole owner of a descriptor, closed on destruction; -1 means it holds none. Copying is deleted
// because two owners would close the same number twice, and the second close could hit a
// descriptor opened since.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Called without an argument it closes at once and leaves -1, so the destructor does nothing
  // later. The tests hang up a client this way in the middle of a scope.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A loopback listener of one family.
class Listener {
 public:
  // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
  // it back into address_ for connect_client. If bind or listen fails, the constructor returns
  // early with ok_ still false, which callers must check before connecting.
  explicit Listener(bool v6) : v6_(v6), fd_(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
      auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
      a6.sin6_family = AF_INET6;
      a6.sin6_addr = in6addr_loopback;
      length = sizeof a6;
    } else {
      auto& a4 = reinterpret_cast<sockaddr_in&>(address);
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof a4;
    }
    // The backlog lets the kernel complete a connection before accept() is called. The tests
    // depend on that: one thread connects first and accepts afterwards.
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_.get(), 8) != 0) return;
    length = sizeof address_;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address_), &length);
    ok_ = true;
  }
  bool ok() const { return ok_; }

  // A new client socket connected to the listener; -1 on failure.
  int connect_client() const {
    // The socket belongs to whoever runs this line, since the kernel records the effective user
    // when a socket is created. The forked child therefore calls this only after it has changed
    // its ids.
    const int fd = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const socklen_t length = v6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), length) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Accepts one connection: its descriptor, its own end and the client's.
  struct Accepted {
    int fd = -1;
    TcpEndpoint local, remote;
  };
  // Blocks until a connection is queued, so call it only after a client has connected. Both ends
  // are seen from the server: local is the listener's address and port, remote is the client's,
  // which is the order the lookup's methods take.
  Accepted accept() const {
    Accepted out;
    out.fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(out.fd, reinterpret_cast<sockaddr*>(&address), &length);
    out.local = endpoint_of(address);
    // getsockname wrote the size it used into length, so the full buffer size is restored before
    // the next call.
    length = sizeof address;
    ::getpeername(out.fd, reinterpret_cast<sockaddr*>(&address), &length);
    out.remote = endpoint_of(address);
    return out;
  }

 private:
  bool v6_;
  Fd fd_;
  sockaddr_storage address_{};
  bool ok_ = false;
};

// One way of asking for the owner, with a name for the failure trace. The arguments are the
// server's end, then the client's.
struct Method {
  const char* name;
  std::function<std::optional<uint32_t>(const TcpEndpoint&, const TcpEndpoint&)> lookup;
};

// The three functions share one lookup object; each captures the shared_ptr by value, so the
// object lives as long as any of them does. Running each test over all three shows whether the
// kernel query, the table or the combination went wrong.
std::vector<Method> methods() {
  auto lookup = std::make_shared<SockDiagPeerOwnerLookup>();
  return {
      {"socket diagnostics", [lookup](const TcpEndpoint& l, const TcpEndpoint& r) { return lookup->ask_sock_diag(l, r).owner; }},
      {"connection table", [lookup](const TcpEndpoint& l, const TcpEndpoint& r) { return lookup->owner_by_connection_table(l, r); }},
      {"either", [lookup](const TcpEndpoint& l, const TcpEndpoint& r) { return lookup->owner_of_client(l, r); }},
  };
}

// IPv4 is listed without a probe, so a host where it fails breaks the tests' ASSERT on ok(). IPv6
// is probed with a real listener on ::1 and left out when that can't be bound.
std::vector<bool> families() {
  std::vector<bool> out{false};
  if (Listener(true).ok()) out.push_back(true);  // ::1 where the host has IPv6
  return out;
}

// A connection table as the kernel writes it: its titles, and one line.
constexpr const char* kTableTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// Only the five fields the tests vary are parameters; queues, timers and the rest are fixed text.
// The row number is 0 on each line, even when a table holds several. State is the kernel's
// two-digit hex code, such as 01 for an established connection.
std::string table_line(const std::string& local, const std::string& remote, const std::string& state,
                       const std::string& uid, const std::string& inode) {
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " + uid +
         "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
}

// An address and port as a connection table writes them.
std::string table_text(const TcpEndpoint& e) {
  std::string out;
  char text[9];
  // Each four-byte group is printed as a native integer, as the kernel does. On a little-endian
  // host the bytes 7F 00 00 01 become 0100007F. IPv4 has one such word, IPv6 four, so ::1 ends in
  // 01000000. The port is in host order and prints plainly: 6427 is 191B.
  for (std::size_t i = 0; i < (e.v6 ? 4u : 1u); ++i) {
    uint32_t word;
    std::memcpy(&word, e.address.data() + 4 * i, 4);
    std::snprintf(text, sizeof text, "%08X", word);
    out += text;
  }
  std::snprintf(text, sizeof text, "%04X", e.port);
  return out + ":" + text;
}

// Client and server both live in this process, so each method must answer with its effective user
// id.
TEST(PeerOwnerLookupTest, AClientOfOursIsOurs) {
  for (const bool v6 : families()) {
    Listener listener(v6);
    ASSERT_TRUE(listener.ok());
    const Fd client(listener.connect_client());
    ASSERT_GE(client.get(), 0);
    const Listener::Accepted accepted = listener.accept();
    const Fd server(accepted.fd);
    for (const Method& m : methods()) {
      SCOPED_TRACE(std::string(m.name) + (v6 ? " ::1" : " 127.0.0.1"));
      EXPECT_EQ(m.lookup(accepted.local, accepted.remote), static_cast<uint32_t>(::geteuid()));
      // The same pair the other way round is our server's socket, not a client's.
      TcpEndpoint other = accepted.remote;
      // Only the client's port changes, say from 40000 to 40001; 65535 goes to 1 so that the port
      // doesn't wrap to 0. A matching server end alone must not be enough to name an owner.
      other.port = static_cast<uint16_t>(other.port == 65535 ? 1 : other.port + 1);
      EXPECT_EQ(m.lookup(accepted.local, other), std::nullopt);
    }
  }
  EXPECT_EQ(SockDiagPeerOwnerLookup().own_user_id(), static_cast<uint32_t>(::geteuid()));
}

// The client is a forked child that drops to kOtherUser before it connects, while the parent
// accepts and asks. Two pipes keep them in step, because the child's socket must still be open
// during the lookups.
TEST(PeerOwnerLookupTest, AClientOfAnotherUserIsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  for (const bool v6 : families()) {
    Listener listener(v6);
    ASSERT_TRUE(listener.ok());
    // The child writes to ready once it has tried to connect. It then waits on done until the
    // parent closes its end.
    int ready[2], done[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only system calls here: the child of a threaded process.
      ::close(ready[0]);
      ::close(done[1]);
      // Groups go first and the user id last: once root is given up, the process may no longer
      // change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(1);
      const int fd = listener.connect_client();
      // A failed connect is reported as 'n', so the parent stops at its ASSERT instead of blocking
      // in accept().
      const char byte = fd >= 0 ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      char ignored;
      (void)!::read(done[0], &ignored, 1);  // until the parent has looked
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    // If the child exits early, this read returns 0 rather than hanging, because the parent has
    // already closed its own copy of the write end.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    const Listener::Accepted accepted = listener.accept();
    const Fd server(accepted.fd);
    for (const Method& m : methods()) {
      SCOPED_TRACE(std::string(m.name) + (v6 ? " ::1" : " 127.0.0.1"));
      EXPECT_EQ(m.lookup(accepted.local, accepted.remote), kOtherUser);
    }
    ::close(done[1]);
    ::close(ready[0]);
    // Closing done[1] ended the child's read, so it exits with 0 and waitpid returns. Any other
    // status means one of its steps failed.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(PeerOwnerLookupTest, AClientThatHungUpHasNoOwner) {
  // The kernel keeps the closed socket a while and reports it as root's.
  for (const bool v6 : families()) {
    Listener listener(v6);
    ASSERT_TRUE(listener.ok());
    Fd client(listener.connect_client());
    ASSERT_GE(client.get(), 0);
    ASSERT_EQ(::send(client.get(), "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    // The client is gone before the server accepts. The connection was already complete and
    // queued, so accept() still succeeds and reports the client's address.
    client.reset();
    const Listener::Accepted accepted = listener.accept();
    const Fd server(accepted.fd);
    for (const Method& m : methods()) {
      SCOPED_TRACE(std::string(m.name) + (v6 ? " ::1" : " 127.0.0.1"));
      // Closing takes effect over several socket states, so the question is repeated until the
      // answer is empty.
      EXPECT_TRUE(VantrelTest::wait_until([&] { return m.lookup(accepted.local, accepted.remote) == std::nullopt; }));
    }
  }
}

TEST(PeerOwnerLookupTest, OnceTheKernelHasAnsweredTheTablesAreNotRead) {
  // Any account can grow the tables, and a client that hung up at once
  // must cost no more than one question to the kernel. Here the tables say
  // another user holds every client asked about: read, they would be believed.
  for (const bool v6 : families()) {
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    Listener listener(v6);
    ASSERT_TRUE(listener.ok());
    Fd client(listener.connect_client());
    ASSERT_GE(client.get(), 0);
    client.reset();
    const Listener::Accepted accepted = listener.accept();
    const Fd server(accepted.fd);
    // The neighbouring port stands for a client the kernel doesn't know at all, as opposed to one
    // whose socket is closing.
    TcpEndpoint unknown = accepted.remote;  // a pair no socket has
    unknown.port = static_cast<uint16_t>(unknown.port == 65535 ? 1 : unknown.port + 1);
    const VantrelTest::TempDir tables;
    const std::string other = std::to_string(kOtherUser);
    // The rows are written from the client's side, so its address comes first. The file takes the
    // kernel's name for the family, and the lookup is given this folder to read its tables from.
    tables.write(v6 ? "tcp6" : "tcp", kTableTitles +
                                          table_line(table_text(accepted.remote), table_text(accepted.local), "01", other, "78") +
                                          table_line(table_text(unknown), table_text(accepted.local), "01", other, "79"));
    SockDiagPeerOwnerLookup lookup(tables.path().string());
    // offered separates "the kernel answered that there is no owner" from "the kernel could not be
    // asked". An empty owner alone doesn't tell them apart, and only the first case is tested
    // here.
    if (!lookup.ask_sock_diag(accepted.local, accepted.remote).offered)
      GTEST_SKIP() << "the kernel offers no socket diagnostics here";
    // Shows that the planted table is readable and believed. Without this, the empty answers below
    // could come from a table that failed to parse.
    ASSERT_EQ(lookup.owner_by_connection_table(accepted.local, accepted.remote), kOtherUser);
    ASSERT_TRUE(VantrelTest::wait_until([&] { return !lookup.ask_sock_diag(accepted.local, accepted.remote).owner; }));
    // Falling back to the table would give 65534 for either pair, so an empty answer shows that
    // the kernel's word was final.
    EXPECT_EQ(lookup.owner_of_client(accepted.local, accepted.remote), std::nullopt);
    EXPECT_EQ(lookup.owner_of_client(accepted.local, unknown), std::nullopt);
  }
}

TEST(PeerOwnerLookupTest, ConnectionTableLines) {
  const std::string titles = kTableTitles;
  const auto line = table_line;
  TcpEndpoint client;  // 127.0.0.1:42464
  client.address = {127, 0, 0, 1};
  client.port = 42464;
  TcpEndpoint server;  // 127.0.0.1:6427
  server.address = {127, 0, 0, 1};
  server.port = 6427;
  TcpEndpoint client6;  // [::1]:42464
  client6.v6 = true;
  client6.address[15] = 1;
  client6.port = 42464;
  TcpEndpoint server6 = client6;
  server6.port = 6427;
  const std::string c4 = "0100007F:A5E0", s4 = "0100007F:191B";
  const std::string c6 = "00000000000000000000000001000000:A5E0", s6 = "00000000000000000000000001000000:191B";
  struct Case {
    const char* name;
    std::string table;
    bool v6;
    std::optional<uint32_t> owner;
  };
  // In the first case the server's row comes first with user 0 and must be passed over for the
  // client's row with 1001. The rows that give no owner each differ in one respect, such as
  // direction, state, port or length.
  const Case cases[] = {
      {"established", titles + line(s4, c4, "01", "0", "77") + line(c4, s4, "01", "1001", "78"), false, 1001},
      {"lower-case hex", titles + line("0100007f:a5e0", "0100007f:191b", "01", "1001", "78"), false, 1001},
      {"closing but held", titles + line(c4, s4, "08", "1001", "78"), false, 1001},
      {"server's end only", titles + line(s4, c4, "01", "1001", "77"), false, std::nullopt},
      {"time-wait", titles + line(c4, s4, "06", "0", "0"), false, std::nullopt},
      {"fin-wait-2 no longer held", titles + line(c4, s4, "05", "0", "0"), false, std::nullopt},
      {"listening", titles + line(c4, "00000000:0000", "0A", "1001", "78"), false, std::nullopt},
      {"another port", titles + line("0100007F:A5E1", s4, "01", "1001", "78"), false, std::nullopt},
      {"cut short", titles + "   0: " + c4 + " " + s4 + " 01 00000000:00000000 00:00000000\n", false, std::nullopt},
      {"empty", "", false, std::nullopt},
      {"IPv6", titles + line(c6, s6, "01", "1002", "79"), true, 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client's end goes first here, the reverse of the lookup's methods, because a table row
    // starts with its own socket's address.
    EXPECT_EQ(Vantrel::Platform::owner_in_connection_table(c.table, c.v6 ? client6 : client, c.v6 ? server6 : server),
              c.owner);
  }
}

}  // namespace
