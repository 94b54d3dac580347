// Replies racing their deadlines, duplicate replies and a stop while
// requests are in flight: every request gets exactly one answer, and nothing
// is touched after it is gone. Accounts flooding side by side: the owner is
// always served and every connection's share is given back. A stop while
// a connect-and-close flood has connections waiting for their lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "tests/brisvane/BridgeTestSupport.h"
#include "tests/support/ConnectFlood.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

using namespace std::chrono_literals;

// Handing a request to the owner and waiting for its receipt may take long on
// a loaded machine; these tests are about who gets which answer, not that.
Vantrel::RESTService::Options patient(Vantrel::RESTService::Options options) {
  options.send_timeout = 10s;
  options.receive_timeout = 10s;
  return options;
}
constexpr auto kClientPatience = 30s;

TEST(BridgeRace, RepliesRacingDeadlinesAnswerEachRequestOnce) {
  Vantrel::RESTService::Options options = patient(BridgeHarness::short_deadline());
  options.request_timeout = 40ms;
  BridgeHarness bridge(options);
  ASSERT_EQ(bridge.start_status(), 0);
  bridge.owner().set_script([](const OwnerRequest& request) {
    OwnerReply reply;
    reply.delay = std::chrono::milliseconds((static_cast<uint32_t>(request.message_id) * 7u) % 80u);
    reply.copies = request.message_id % 3 == 0 ? 2 : 1;
    return reply;
  });
  std::atomic<int> ok{0}, timed_out{0}, other{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const RawResponse response = raw_http(bridge.port(), get_request("/v1/transfers"), kClientPatience);
        if (response.status == 200) {
          ++ok;
        } else if (response.status == 504) {
          ++timed_out;
        } else {
          ++other;
          ADD_FAILURE() << response.status << " " << response.body;
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok + timed_out, 200);
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(wait_until([&] { return bridge.bridge().service()->outstanding() == 0; }));
}

TEST(BridgeRace, RepliesOutOfOrderReachTheirOwnRequests) {
  Vantrel::RESTService::Options options = patient(BridgeHarness::short_deadline());
  options.request_timeout = 20s;
  BridgeHarness bridge(options, {}, true);
  ASSERT_EQ(bridge.start_status(), 0);
  // The owner echoes each request's parameter, answering in a scrambled order.
  bridge.owner().set_script([](const OwnerRequest& request) {
    OwnerReply reply;
    reply.delay = std::chrono::milliseconds((static_cast<uint32_t>(request.message_id) * 5u) % 7u);
    const PropertyList* n = request.params().find("n");
    reply.body = PropertyList::dictionary({{"n", n ? *n : PropertyList::string("none")}});
    return reply;
  });
  std::atomic<int> ok{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        const RawResponse response = raw_http(bridge.port(), get_request("/v1/projects?n=" + n), kClientPatience);
        if (response.status == 200 && response.body == R"({"n":")" + n + R"("})") {
          ++ok;
        } else {
          ++wrong;
          ADD_FAILURE() << n << ": " << response.status << " " << response.body;
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, 240);
  EXPECT_EQ(wrong, 0);
}

TEST(BridgeRace, StopWhileRequestsAreInFlight) {
  for (int round = 0; round < 5; ++round) {
    BridgeHarness bridge;
    ASSERT_EQ(bridge.start_status(), 0);
    bridge.owner().set_script([](const OwnerRequest& request) {
      OwnerReply reply;
      reply.delay = std::chrono::milliseconds(request.message_id % 5);
      reply.silent = request.message_id % 4 == 0;
      return reply;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const uint16_t port = bridge.port();
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&] {
        while (!stop.load()) raw_http(port, get_request("/v1/projects"), 500ms);
      });
    }
    ASSERT_TRUE(wait_until([&] { return bridge.owner().request_count() >= 20; }));
    bridge.bridge().stop();
    stop = true;
    for (auto& c : clients) c.join();
  }
}

TEST(BridgeRace, AccountsFloodingSideBySideNeverShutTheOwnerOut) {
  Vantrel::HttpServer::Limits limits;
  limits.max_connections = 16;
  limits.max_refused_connections = 4;
  limits.read_timeout = 2s;
  limits.idle_timeout = 60s;
  Vantrel::RESTService::Options options = BridgeHarness::short_deadline();
  options.request_timeout = 30s;
  BridgeHarness bridge(options, limits);
  ASSERT_EQ(bridge.start_status(), 0);
  const uint16_t port = bridge.port();
  std::atomic<int> served{0}, refused{0}, cut{0}, wrong{0};
  std::vector<std::thread> clients;
  // Two other accounts flood; the owner and root ask one request at a time
  // (the server lets each connection go once its answer is sent).
  const std::optional<uint32_t> flooders[] = {kOtherUserId, kOtherUserId, 1002u, std::nullopt};
  for (const std::optional<uint32_t> account : flooders) {
    clients.emplace_back([&, account] {
      for (int i = 0; i < 40; ++i) {
        const int fd = connect_as(port, bridge.peer_owners(), account);
        if (fd < 0) {
          ++wrong;
          continue;
        }
        const RawResponse response = raw_http_on(fd, get_request("/v1/transfers"), 10s);
        ::close(fd);
        if (response.raw == kAccountRefusal) {
          ++refused;
        } else if (response.raw.empty() && response.closed) {
          ++cut;
        } else {
          ++wrong;
        }
      }
    });
  }
  const std::optional<uint32_t> served_accounts[] = {kBridgeUserId, kBridgeUserId, kBridgeUserId, 0u};
  for (const std::optional<uint32_t> account : served_accounts) {
    clients.emplace_back([&, account] {
      for (int i = 0; i < 25; ++i) {
        const int fd = connect_as(port, bridge.peer_owners(), account);
        const RawResponse response =
            fd < 0 ? RawResponse{} : raw_http_on(fd, get_request("/v1/projects", "Connection: close\r\n"), 10s);
        if (fd >= 0) ::close(fd);
        // Let through to the service: what the session answered is not the point.
        if (response.status != 0 && response.raw != kAccountRefusal) {
          ++served;
        } else {
          ++wrong;
          ADD_FAILURE() << "owner shut out: " << response.raw;
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(served, 100);
  EXPECT_EQ(refused + cut, 160);
  EXPECT_GT(refused, 0);

  // Every share is back: the owner can hold its whole share again.
  ASSERT_TRUE(wait_until([&] { return bridge.log().contains("<DELEGATE METHOD \"server_did_disconnect\" CALLED>"); }));
  std::vector<int> held;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    SCOPED_TRACE(i);
    int fd = -1;
    RawResponse response;
    // A connection of the storm may still be on its way out.
    EXPECT_TRUE(wait_until([&] {
      if (fd >= 0) ::close(fd);
      fd = connect_as(port, bridge.peer_owners(), kBridgeUserId);
      response = raw_http_on(fd, get_request("/v1/projects"), 5s);
      return response.status != 0 && response.raw != kAccountRefusal;
    }));
    held.push_back(fd);
  }
  for (int fd : held) ::close(fd);
}

TEST(BridgeRace, StopDuringAConnectAndCloseFlood) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Clients nobody registered have no account to be found: refused.
    auto owners = std::make_shared<Vantrel::Platform::FakePeerOwnerLookup>(kBridgeUserId, std::nullopt);
    Vantrel::RESTService::Options options = patient(BridgeHarness::short_deadline());
    options.request_timeout = 20s;
    BridgeHarness bridge(options, {}, true, owners);
    ASSERT_EQ(bridge.start_status(), 0);
    ConnectFlood flood(bridge.port(), std::nullopt, 0, ConnectFlood::Ending::kReset);
    ASSERT_TRUE(flood.started());
    for (int i = 0; i <= round; ++i) {
      const int fd = connect_as(bridge.port(), *owners, kBridgeUserId);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(raw_http_on(fd, get_request("/v1/projects"), kClientPatience).status, 200);
      ::close(fd);
    }
    bridge.bridge().stop();
  }
}

TEST(BridgeRace, StopWhileConnectionsWaitForTheirLookup) {
  Vantrel::HttpServer::Limits limits;
  limits.threads = 1;
  Vantrel::RESTService::Options options = patient(BridgeHarness::short_deadline());
  options.request_timeout = 20s;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    BridgeHarness bridge(options, limits);
    ASSERT_EQ(bridge.start_status(), 0);
    Vantrel::Platform::FakePeerOwnerLookup& owners = bridge.peer_owners();
    // The one serving thread waits on a lookup while the rest queue up behind it.
    uint16_t held_port = 0;
    const int held = bound_loopback_socket(held_port);
    ASSERT_GE(held, 0);
    owners.hold(held_port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(bridge.port());
    ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(wait_until([&] { return owners.lookups() == 1; }));
    for (int i = 0; i < 30; ++i) {
      // Reset, not closed: a bound port in TIME_WAIT is lost to every test for a minute.
      const int fd = connect_as(bridge.port(), owners, i % 2 ? kOtherUserId : kBridgeUserId);
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    }
    const int fd = connect_as(bridge.port(), owners, kBridgeUserId);
    ASSERT_GE(fd, 0);
    const std::string request = get_request("/v1/projects");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    owners.release();
    bridge.bridge().stop();
    // Answered before the stop, or let go unanswered.
    const RawResponse response = raw_http_on(fd, "", kClientPatience);
    EXPECT_TRUE(response.status == 200 || (response.raw.empty() && response.closed)) << response.raw;
    ::close(fd);
    ::close(held);
  }
}

}  // namespace
}  // namespace VantrelTest
