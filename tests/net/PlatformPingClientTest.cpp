#include "vantrel/net/PlatformPingClient.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/net/PlatformTestOwner.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"

using Vantrel::PlatformClient;
using Vantrel::PlatformPingClient;
using VantrelTest::EventLoop;
using VantrelTest::HttpReply;
using VantrelTest::LoopbackHttpServer;
using VantrelTest::PlatformTestOwner;
using VantrelTest::RecordedRequest;
using VantrelTest::TestCertificates;
using VantrelTest::wait_until;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToken = "client-7:secret";
constexpr const char* kPath = "/client_user/ping";

TEST(PlatformPingClientTest, UrlUsesTheHostUnchanged) {
  struct Case {
    const char* host;
    const char* url;
  } cases[] = {
      {"vantrel.example", "https://api.vantrel.example/client_user/ping"},
      {"vantrel.example:9443", "https://api.vantrel.example:9443/client_user/ping"},
      {"localhost:8080", "https://api.localhost:8080/client_user/ping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(PlatformPingClient::build_url(c.host), c.url);
  }
}

// What each answer to a ping leads to, over TLS with the test authority.
TEST(PlatformPingClientTest, StatusTable) {
  enum class Next { Interval, Retry, Stopped };
  struct Case {
    const char* name;
    std::optional<HttpReply> reply;  // none: connection refused
    std::optional<std::string> queued;
    Next next;
  } cases[] = {
      {"200 with body", VantrelTest::reply(200, R"({"ok":true})"), R"({"ok":true})", Next::Interval},
      {"200 empty", VantrelTest::reply(200), std::nullopt, Next::Interval},
      {"204", VantrelTest::reply(204), std::nullopt, Next::Interval},
      {"401", VantrelTest::reply(401), std::nullopt, Next::Stopped},
      {"403", VantrelTest::reply(403, "no"), std::nullopt, Next::Retry},
      {"404", VantrelTest::reply(404), std::nullopt, Next::Stopped},
      {"429", VantrelTest::reply(429), std::nullopt, Next::Stopped},
      {"500", VantrelTest::reply(500, "oops"), std::nullopt, Next::Retry},
      {"503", VantrelTest::reply(503), std::nullopt, Next::Retry},
      {"refused", std::nullopt, std::nullopt, Next::Retry},
  };
  VantrelTest::TempDir dir;
  const TestCertificates certs = TestCertificates::make(dir.path(), {"api.localhost"});
  LoopbackHttpServer::Options options;
  options.tls = true;
  options.cert_pem = certs.server_cert_pem;
  options.key_pem = certs.server_key_pem;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLoop loop;
    LoopbackHttpServer server(options);
    auto answered = std::make_shared<std::atomic<int>>(0);
    const std::optional<HttpReply> first = c.reply;
    server.route(kPath, [answered, first](const RecordedRequest&) {
      return (*answered)++ == 0 && first ? *first : VantrelTest::reply(200);
    });
    auto owner = std::make_shared<PlatformTestOwner>(loop.io, "client-7");
    const uint16_t port = c.reply ? server.port() : VantrelTest::closed_port();
    owner->http_service()->add_resolve_override("api.localhost", port, "127.0.0.1");
    owner->http_service()->set_ca_file(certs.ca_file.string());
    auto client = std::make_shared<PlatformPingClient>(owner);
    // Only the wait the answer calls for is short, so a second ping proves it.
    PlatformClient::Timing timing;
    timing.ping_interval = c.next == Next::Interval ? 100ms : 60s;
    timing.ping_retry = c.next == Next::Retry ? 100ms : 60s;
    client->set_timing(timing);
    client->start(kToken, "localhost:" + std::to_string(port), "dev");

    if (!c.reply) {
      // A refused ping is retried quietly, however often it fails.
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(client->running());
    } else {
      ASSERT_TRUE(server.wait_for_requests(1, 5s));
      if (c.next == Next::Stopped) {
        ASSERT_TRUE(wait_until([&] { return !client->running(); }));
        // Nothing may follow a stop: no transfer runs or waits to run.
        ASSERT_TRUE(loop.drain());
        EXPECT_EQ(owner->http_service()->task_count(), 0u);
        EXPECT_EQ(server.request_count(), 1u);
      } else {
        ASSERT_TRUE(server.wait_for_requests(2, 5s));
        EXPECT_TRUE(client->running());
      }
      const RecordedRequest request = server.requests()[0];
      EXPECT_EQ(request.target, kPath);
      EXPECT_EQ(request.header("x-mam-client-key"), kToken);
      EXPECT_EQ(request.header("x-mam-client-version"), "dev");
    }
    if (c.queued) {
      ASSERT_TRUE(wait_until([&] { return owner->notification_count() >= 1; }));
      EXPECT_EQ(owner->notifications()[0], *c.queued);
    } else {
      EXPECT_EQ(owner->notification_count(), 0u);
    }
    client->stop();
  }
}

}  // namespace
