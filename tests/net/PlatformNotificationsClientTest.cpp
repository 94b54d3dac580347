#include "vantrel/net/PlatformNotificationsClient.h"

#include <atomic>
#include <future>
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
#include "tests/support/WaitUntil.h"

using Vantrel::PlatformClient;
using Vantrel::PlatformNotificationsClient;
using VantrelTest::EventLoop;
using VantrelTest::HttpReply;
using VantrelTest::LoopbackHttpServer;
using VantrelTest::PlatformTestOwner;
using VantrelTest::RecordedRequest;
using VantrelTest::wait_until;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToken = "client-7:secret";

HttpReply stalled() {
  HttpReply r;
  r.stall = HttpReply::Stall::AfterAccept;
  return r;
}

// Answers the n-th poll with replies[n]; polls beyond the list hang, like a
// long poll with nothing to say.
std::function<HttpReply(const RecordedRequest&)> sequence(std::vector<HttpReply> replies) {
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [replies = std::move(replies), next](const RecordedRequest&) {
    const std::size_t n = (*next)++;
    return n < replies.size() ? replies[n] : stalled();
  };
}

struct Fixture {
  explicit Fixture(const std::string& client_id = "client-7")
      : owner(std::make_shared<PlatformTestOwner>(loop.io, client_id)),
        client(std::make_shared<PlatformNotificationsClient>(owner)) {}
  ~Fixture() {
    client->stop();
    client.reset();
    owner.reset();
  }

  // Plain http through the environment "localhost:PORT".
  std::string environment_for(const LoopbackHttpServer& server) {
    owner->http_service()->add_resolve_override("localhost", server.port(), "127.0.0.1");
    return "localhost:" + std::to_string(server.port());
  }

  void set_spacing(std::chrono::milliseconds spacing) {
    PlatformClient::Timing timing;
    timing.poll_spacing = spacing;
    client->set_timing(timing);
  }

  EventLoop loop;
  std::shared_ptr<PlatformTestOwner> owner;
  std::shared_ptr<PlatformNotificationsClient> client;
};

TEST(PlatformNotificationsClientTest, UrlTable) {
  struct Case {
    const char* host;
    const char* client_id;
    const char* ack;
    const char* url;
  } cases[] = {
      {"vantrel.example", "c1", "", "https://longpoll.vantrel.example:8443?timeout=50&id=c1&ack="},
      {"vantrel.example:9443", "c1", "17", "https://longpoll.vantrel.example:9443?timeout=50&id=c1&ack=17"},
      {"localhost", "c1", "a17", "http://localhost?timeout=50&id=c1&ack=a17"},
      {"localhost:8080", "c1", "", "http://localhost:8080?timeout=50&id=c1&ack="},
      {"LocalHost:8080", "c1", "", "http://LocalHost:8080?timeout=50&id=c1&ack="},
      // Merely containing the word does not make a host local.
      {"mylocalhost.example", "c1", "", "https://longpoll.mylocalhost.example:8443?timeout=50&id=c1&ack="},
      {"localhost.evil.example", "c1", "", "https://longpoll.localhost.evil.example:8443?timeout=50&id=c1&ack="},
      {"vantrel.example", "", "", "https://longpoll.vantrel.example:8443?timeout=50&id=&ack="},
      // Ids and acknowledgements are query values: nothing in them may end or split the query.
      {"vantrel.example", "a b&c#d", "x&y=1 #z?",
       "https://longpoll.vantrel.example:8443?timeout=50&id=a%20b%26c%23d&ack=x%26y%3d1%20%23z%3f"},
      {"vantrel.example", "caf\xc3\xa9", "-5", "https://longpoll.vantrel.example:8443?timeout=50&id=caf%c3%a9&ack=-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.client_id + " / " + c.ack);
    EXPECT_EQ(PlatformNotificationsClient::build_url(PlatformNotificationsClient::build_base_url(c.host, c.client_id),
                                                     c.ack),
              c.url);
  }
}

TEST(PlatformNotificationsClientTest, NotifyIdTable) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> id;
  } cases[] = {
      {"integer", R"({"messages":[{"notify_id":1},{"notify_id":42}]})", "42"},
      {"string", R"({"messages":[{"notify_id":"a17"}]})", "a17"},
      {"negative", R"({"messages":[{"notify_id":-5}]})", "-5"},
      {"int32 max", R"({"messages":[{"notify_id":2147483647}]})", "2147483647"},
      {"int32 min", R"({"messages":[{"notify_id":-2147483648}]})", "-2147483648"},
      {"beyond int32", R"({"messages":[{"notify_id":4294967296}]})", "4294967296"},
      {"beyond int64", R"({"messages":[{"notify_id":18446744073709551615}]})", "18446744073709551615"},
      {"boolean", R"({"messages":[{"notify_id":true}]})", "1"},
      {"with comments", "// poll\n{\"messages\":[{\"notify_id\":7 /* last */}]}", "7"},
      {"real", R"({"messages":[{"notify_id":3.5}]})", std::nullopt},
      {"integral real", R"({"messages":[{"notify_id":42.0}]})", std::nullopt},
      {"null", R"({"messages":[{"notify_id":null}]})", std::nullopt},
      {"array id", R"({"messages":[{"notify_id":[1]}]})", std::nullopt},
      {"object id", R"({"messages":[{"notify_id":{"a":1}}]})", std::nullopt},
      {"missing id", R"({"messages":[{"notify_id":1},{"text":"x"}]})", std::nullopt},
      {"last not object", R"({"messages":[{"notify_id":1},5]})", std::nullopt},
      {"empty messages", R"({"messages":[]})", std::nullopt},
      {"messages not array", R"({"messages":{"notify_id":1}})", std::nullopt},
      {"no messages", R"({"notify_id":1})", std::nullopt},
      {"root array", R"([{"messages":[{"notify_id":1}]}])", std::nullopt},
      {"not json", "hello", std::nullopt},
      {"empty", "", std::nullopt},
      {"deep nesting", std::string(100000, '['), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlatformNotificationsClient::notify_id_from_body(c.body), c.id);
  }
}

TEST(PlatformNotificationsClientTest, RetryDelayTable) {
  struct Case {
    int64_t elapsed_ms;
    std::chrono::milliseconds delay;
  } cases[] = {
      {0, 20s}, {999, 20s}, {3200, 17s}, {19900, 1s}, {19999, 1s}, {20000, 0s}, {25000, 0s}, {-5, 20s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed_ms);
    EXPECT_EQ(PlatformNotificationsClient::retry_delay(c.elapsed_ms, 20s), c.delay);
  }
}

// What each answer to a poll leads to: what is queued and when the next poll goes.
TEST(PlatformNotificationsClientTest, StatusTable) {
  enum class Next { AtOnce, Paced, Stopped };
  const std::string messages = R"({"messages":[{"notify_id":9}]})";
  struct Case {
    const char* name;
    std::optional<HttpReply> reply;  // none: connection refused
    std::optional<std::string> queued;
    Next next;
  } cases[] = {
      {"200 with body", VantrelTest::reply(200, messages), messages, Next::AtOnce},
      {"200 empty", VantrelTest::reply(200), std::nullopt, Next::Paced},
      {"204", VantrelTest::reply(204), std::nullopt, Next::Paced},
      {"401", VantrelTest::reply(401, "no"), std::nullopt, Next::Stopped},
      {"403", VantrelTest::reply(403, "no"), "{\"error\":\"longpoll_unavailable\",\"status\":403}\n", Next::Paced},
      {"404", VantrelTest::reply(404), std::nullopt, Next::Stopped},
      {"429", VantrelTest::reply(429), std::nullopt, Next::Stopped},
      {"500", VantrelTest::reply(500, "oops"), "{\"error\":\"longpoll_unavailable\",\"status\":500}\n", Next::Paced},
      {"503", VantrelTest::reply(503), "{\"error\":\"longpoll_unavailable\",\"status\":503}\n", Next::Paced},
      {"refused", std::nullopt, "{\"error\":\"longpoll_unavailable\",\"status\":0}\n", Next::Paced},
      // An answer beyond the cap is never held whole: a failure like the others.
      {"200 beyond the cap",
       VantrelTest::reply(200, std::string(PlatformNotificationsClient::kMaxAnswerBytes + 1, ' ')),
       "{\"error\":\"longpoll_unavailable\",\"status\":0}\n", Next::Paced},
  };
  constexpr auto kSpacing = 150ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    LoopbackHttpServer server;
    server.route("/", sequence(c.reply ? std::vector<HttpReply>{*c.reply} : std::vector<HttpReply>{}));
    std::string environment = f.environment_for(server);
    if (!c.reply) {
      const uint16_t closed = VantrelTest::closed_port();
      f.owner->http_service()->add_resolve_override("localhost", closed, "127.0.0.1");
      environment = "localhost:" + std::to_string(closed);
    }
    // A poll "at once" must not come from the spacing timer.
    f.set_spacing(c.next == Next::AtOnce ? 60s : std::chrono::milliseconds(kSpacing));
    const auto started = std::chrono::steady_clock::now();
    f.client->start(kToken, environment, "dev");

    if (!c.reply) {
      // Nothing to record at the server: each refused poll queues one failure.
      ASSERT_TRUE(wait_until([&] { return f.owner->notification_count() >= 2; }));
      EXPECT_EQ(f.owner->notifications()[0], *c.queued);
      EXPECT_GE(std::chrono::steady_clock::now() - started, kSpacing);
      continue;
    }
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    if (c.next == Next::Stopped) {
      ASSERT_TRUE(wait_until([&] { return !f.client->running(); }));
      // Nothing may follow a stop: no transfer runs or waits to run.
      ASSERT_TRUE(f.loop.drain());
      EXPECT_EQ(f.owner->http_service()->task_count(), 0u);
      EXPECT_EQ(server.request_count(), 1u);
    } else {
      ASSERT_TRUE(server.wait_for_requests(2, 5s));
      const auto second = std::chrono::steady_clock::now();
      if (c.next == Next::Paced) {
        EXPECT_GE(second - started, kSpacing);
      }
      EXPECT_TRUE(f.client->running());
    }
    if (c.queued) {
      ASSERT_TRUE(wait_until([&] { return f.owner->notification_count() >= 1; }));
      EXPECT_EQ(f.owner->notifications()[0], *c.queued);
    } else {
      EXPECT_EQ(f.owner->notification_count(), 0u);
    }
    f.client->stop();
  }
}

TEST(PlatformNotificationsClientTest, PollThatTimesOutIsReportedAndSentAgain) {
  Fixture f;
  LoopbackHttpServer server;
  server.route("/", sequence({}));
  PlatformClient::Timing timing;
  timing.request_timeout = 300ms;
  timing.poll_spacing = 200ms;  // shorter than the failed poll: the next one goes at once
  f.client->set_timing(timing);
  f.client->start(kToken, f.environment_for(server), "dev");
  ASSERT_TRUE(server.wait_for_requests(2, 5s));
  ASSERT_TRUE(wait_until([&] { return f.owner->notification_count() >= 1; }));
  EXPECT_EQ(f.owner->notifications()[0], "{\"error\":\"longpoll_unavailable\",\"status\":0}\n");
}

TEST(PlatformNotificationsClientTest, EachPollAcknowledgesTheLastMessageSeen) {
  Fixture f("a b&c");
  LoopbackHttpServer server;
  server.route("/", sequence({
                        VantrelTest::reply(200, R"({"messages":[{"notify_id":1},{"notify_id":42}]})"),
                        VantrelTest::reply(200, R"({"messages":[{"notify_id":3.5}]})"),
                        VantrelTest::reply(200, "not json"),
                        VantrelTest::reply(200, R"({"messages":[]})"),
                        VantrelTest::reply(200, R"({"messages":[{"notify_id":"a17&x=1#"}]})"),
                        VantrelTest::reply(200, R"({"messages":[{"notify_id":4294967296}]})"),
                    }));
  f.set_spacing(60s);
  f.client->start(kToken, f.environment_for(server), "dev");
  ASSERT_TRUE(server.wait_for_requests(7, 5s));
  const std::vector<RecordedRequest> requests = server.requests();
  const std::vector<std::string> acks = {"", "42", "42", "42", "42", "a17%26x%3d1%23", "4294967296"};
  for (std::size_t i = 0; i < acks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].target, "/?timeout=50&id=a%20b%26c&ack=" + acks[i]);
    EXPECT_EQ(requests[i].header("x-mam-client-key"), kToken);
    EXPECT_EQ(requests[i].header("x-mam-client-version"), "dev");
  }
  // Every answer is queued as received, the one that is not JSON included.
  ASSERT_TRUE(wait_until([&] { return f.owner->notification_count() == 6; }));
  EXPECT_EQ(f.owner->notifications()[2], "not json");
  EXPECT_EQ(f.client->last_notify_id(), "4294967296");
}

TEST(PlatformNotificationsClientTest, SecondStartDuringPollGivesOneNewPoll) {
  Fixture f;
  LoopbackHttpServer server;
  server.route("/", sequence({}));
  f.set_spacing(60s);
  const std::string environment = f.environment_for(server);
  f.client->start(kToken, environment, "dev");
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  f.client->start("other:key", environment, "dev");
  ASSERT_TRUE(server.wait_for_requests(2, 5s));
  // The cancelled poll must neither retry nor report: only the new poll runs.
  ASSERT_TRUE(f.loop.drain());
  EXPECT_EQ(f.owner->http_service()->task_count(), 1u);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(f.owner->notification_count(), 0u);
  EXPECT_EQ(server.requests()[1].header("x-mam-client-key"), "other:key");
}

TEST(PlatformNotificationsClientTest, NothingAfterTheOwnerIsGone) {
  Fixture f;
  LoopbackHttpServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("/", [released](const RecordedRequest&) {
    released.wait();
    return VantrelTest::reply(500, "later");
  });
  f.set_spacing(1ms);
  const std::string environment = f.environment_for(server);
  f.client->start(kToken, environment, "dev");
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  const std::shared_ptr<Vantrel::Net::HttpService> service = f.owner->http_service();
  std::weak_ptr<PlatformTestOwner> gone = f.owner;
  f.owner.reset();
  ASSERT_TRUE(gone.expired());
  release.set_value();  // the failure arrives with nobody to tell and no retry
  ASSERT_TRUE(wait_until([&] { return service->task_count() == 0; }));
  ASSERT_TRUE(f.loop.drain());
  EXPECT_EQ(service->task_count(), 0u);
  EXPECT_EQ(server.request_count(), 1u);
  // Nor does a new start send anything without an owner.
  f.client->start(kToken, environment, "dev");
  f.client->async_platform_request();
  ASSERT_TRUE(f.loop.drain());
  EXPECT_EQ(service->task_count(), 0u);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
