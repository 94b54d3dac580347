// The bridge's HTTP server and who it serves, over real loopback sockets:
// clients of other accounts are refused before anything of theirs is read,
// each account holds its own share of connections, and a client that does
// not take its replies stops being read and is cut off. A lookup that takes
// long holds up no other client.
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/env/Env.h"
#include "platform/peer/PeerOwnerLookup.h"
#include "tests/brisvane/BridgeTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

using Vantrel::Platform::PropertyList;
using namespace std::chrono_literals;

// What another account tried: reading the session, the transfers' paths,
// renaming and removing a project, copying a key of the user's.
std::vector<std::string> attacks() {
  return {
      get_request("/v1/sessions/vantrel"),
      get_request("/v1/transfers"),
      body_request("PUT", "/v1/projects/w-1", R"({"name":"x"})"),
      "DELETE /v1/projects/w-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      body_request("POST", "/v1/transfers", R"({"path":"/home/V/.ssh/id_ed25519","project_id":"w-1"})"),
  };
}

// Holds descriptors open for the test's length.
struct OpenSockets {
  std::vector<int> fds;
  ~OpenSockets() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(HttpServer, OtherAccountsAreRefusedBeforeAnythingIsRead) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  struct Case {
    const char* name;
    std::optional<uint32_t> account;
    bool served;
  };
  const Case cases[] = {
      {"the bridge's own account", kBridgeUserId, true},
      {"root", 0u, true},
      {"another account", kOtherUserId, false},
      {"an account that cannot be found", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& request : attacks()) {
      SCOPED_TRACE(request);
      const std::size_t before = bridge.owner().request_count();
      const int fd = connect_as(bridge.port(), bridge.peer_owners(), c.account);
      ASSERT_GE(fd, 0);
      const RawResponse response = raw_http_on(fd, request);
      ::close(fd);
      if (c.served) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(bridge.owner().request_count(), before + 1);
      } else {
        EXPECT_EQ(response.raw, kAccountRefusal);
        EXPECT_EQ(bridge.owner().request_count(), before);
      }
    }
    // Not even parsed: what is no request at all gets the refusal too.
    const int fd = connect_as(bridge.port(), bridge.peer_owners(), c.account);
    ASSERT_GE(fd, 0);
    const RawResponse response = raw_http_on(fd, "HELLO\r\n\r\n");
    ::close(fd);
    EXPECT_EQ(response.status, c.served ? 400 : 403);
  }
  EXPECT_EQ(bridge.bridge().service()->outstanding(), 0u);
}

TEST(HttpServer, EachAccountHoldsItsOwnShareOfConnections) {
  Vantrel::HttpServer::Limits limits;
  limits.max_connections = 8;
  limits.max_refused_connections = 3;
  limits.idle_timeout = 60s;
  limits.read_timeout = 60s;
  BridgeHarness bridge(BridgeHarness::short_deadline(), limits);
  ASSERT_EQ(bridge.start_status(), 0);
  OpenSockets held;
  const auto hold = [&](std::optional<uint32_t> account) {
    const int fd = connect_as(bridge.port(), bridge.peer_owners(), account);
    if (fd >= 0) held.fds.push_back(fd);
    return fd;
  };

  // Another account floods with half-sent headers it never finishes: its
  // share gets the refusal and is held while it goes out; the rest is
  // closed at once.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const int fd = hold(kOtherUserId);
    ASSERT_GE(fd, 0);
    const RawResponse response = raw_http_on(fd, "GET /v1/sess", 30s);
    EXPECT_EQ(response.raw, i < 3 ? kAccountRefusal : "");
    if (i >= 3) {
      EXPECT_TRUE(response.closed);
    }
  }
  // The owner is served all the same, and so is root.
  EXPECT_EQ(bridge.request(get_request("/v1/projects")).status, 200);
  const int root = hold(0u);
  ASSERT_GE(root, 0);
  EXPECT_EQ(raw_http_on(root, get_request("/v1/projects")).status, 200);

  // The owner's own share is bounded as well, without touching root's.
  // Connections are admitted on the threads that serve them: each one is
  // served before the next comes, so the ninth is the one beyond the share.
  for (int i = 0; i < 8; ++i) {
    const int fd = hold(kBridgeUserId);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(raw_http_on(fd, get_request("/v1/projects")).status, 200);
  }
  const int ninth = connect_as(bridge.port(), bridge.peer_owners(), kBridgeUserId);
  ASSERT_GE(ninth, 0);
  const RawResponse refused = raw_http_on(ninth, get_request("/v1/projects"), 30s);
  ::close(ninth);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(raw_http_on(root, get_request("/v1/account/quotas")).status, 200);
}

TEST(HttpServer, AClientThatDoesNotTakeItsRepliesStopsBeingReadAndIsCutOff) {
  Vantrel::HttpServer::Limits limits;
  limits.send_buffer_bytes = 16 * 1024;
  limits.read_timeout = 300ms;
  limits.idle_timeout = 60s;
  BridgeHarness bridge(BridgeHarness::short_deadline(), limits);
  ASSERT_EQ(bridge.start_status(), 0);
  constexpr std::size_t kReplyBytes = 16 * 1024;
  OwnerReply reply;
  reply.body = PropertyList::dictionary({{"x", PropertyList::string(std::string(kReplyBytes, 'a'))}});
  bridge.owner().set_reply(reply);

  // The client's own buffer is kept small, so what it holds unread is known.
  constexpr int kClientReceiveBytes = 4096;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  OpenSockets held{{fd}};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kClientReceiveBytes, sizeof kClientReceiveBytes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(bridge.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string requests;
  constexpr std::size_t kRequests = 300;
  for (std::size_t i = 0; i < kRequests; ++i) requests += get_request("/v1/projects");
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));

  // Nothing is read from it: the server stops reading once the replies fill
  // what the sockets hold, and ends the connection when the next one is not
  // taken in time.
  ASSERT_TRUE(wait_until([&] { return bridge.log().contains("<DELEGATE METHOD \"server_did_disconnect\" CALLED>"); }));
  // The kernel doubles the buffer sizes it is given; one reply is held in
  // the process and one may be in the making.
  const std::size_t bound = (2 * limits.send_buffer_bytes + 2 * kClientReceiveBytes) / kReplyBytes + 2;
  EXPECT_LE(bridge.owner().request_count(), bound) << "bound " << bound;
  EXPECT_EQ(bridge.request(get_request("/v1/projects")).status, 200);
}

TEST(HttpServer, AcceptingNeverWaitsOnALookup) {
  Vantrel::HttpServer::Limits limits;
  limits.threads = 2;
  BridgeHarness bridge(BridgeHarness::short_deadline(), limits);
  ASSERT_EQ(bridge.start_status(), 0);
  // A client whose account takes as long as the test likes to look up.
  uint16_t held_port = 0;
  OpenSockets held{{VantrelTest::bound_loopback_socket(held_port)}};
  ASSERT_GE(held.fds[0], 0);
  bridge.peer_owners().hold(held_port);
  struct Release {
    Vantrel::Platform::FakePeerOwnerLookup& owners;
    ~Release() { owners.release(); }
  } release{bridge.peer_owners()};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(bridge.port());
  ASSERT_EQ(::connect(held.fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(wait_until([&] { return bridge.peer_owners().lookups() == 1; }));

  // Of two clients that come next, one is served by the other thread while
  // the lookup still waits; the other is served once it ends.
  OpenSockets owners{{connect_as(bridge.port(), bridge.peer_owners(), kBridgeUserId),
                      connect_as(bridge.port(), bridge.peer_owners(), kBridgeUserId)}};
  const std::string request = get_request("/v1/projects");
  for (const int fd : owners.fds) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  std::vector<pollfd> answers;
  for (const int fd : owners.fds) answers.push_back(pollfd{fd, POLLIN, 0});
  ASSERT_EQ(::poll(answers.data(), answers.size(), 30'000), 1);
  const int first = answers[0].revents ? owners.fds[0] : owners.fds[1];
  const int second = answers[0].revents ? owners.fds[1] : owners.fds[0];
  EXPECT_EQ(raw_http_on(first, "").status, 200);
  bridge.peer_owners().release();
  EXPECT_EQ(raw_http_on(second, "", 30s).status, 200);
  EXPECT_EQ(raw_http_on(held.fds[0], request, 30s).status, 200);
}

TEST(HttpServer, TheSystemLookupRefusesAClientOfAnotherUser) {
  BridgeHarness bridge(BridgeHarness::short_deadline(), {}, true, Vantrel::Platform::Env::host().peer_owner_lookup());
  ASSERT_EQ(bridge.start_status(), 0);
  // This process is the bridge's own account.
  EXPECT_EQ(bridge.request(get_request("/v1/projects")).status, 200);
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";

  const std::string request = attacks().back();
  const uint16_t port = bridge.port();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the child of a threaded process.
    ::close(out[0]);
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      if (::write(out[1], buffer, static_cast<std::size_t>(n)) != n) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string received;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(received, kAccountRefusal);
  ASSERT_EQ(bridge.owner().request_count(), 1u);
  EXPECT_EQ(bridge.owner().requests()[0].selector(), "getV1Projects:");
}

}  // namespace
}  // namespace VantrelTest
