#include "agent/DownstreamSession.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "agent/SegmentCacheRegistry.h"
#include "agent/SegmentLibrary.h"
#include "platform/defaults/DefaultsDomain.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/ManualSessionClock.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "base/JsonText.h"
#include "vantrel/net/PlatformNotificationsClient.h"

namespace fs = std::filesystem;
using Vantrel::DownstreamSession;
using VantrelTest::HttpReply;
using VantrelTest::LoopbackHttpServer;
using VantrelTest::RecordedRequest;
using VantrelTest::wait_until;
using namespace std::chrono_literals;
using List = std::vector<std::string>;

namespace {

const std::string kNoTraffic = "{\"stats\":{\"download_throughput\":0,\"upload_throughput\":0}}\n";

// Replies of get_notifications, in arrival order.
struct Replies {
  std::mutex mutex;
  std::vector<List> lists;

  DownstreamSession::Reply callback() {
    return [this](List list) {
      std::lock_guard<std::mutex> lock(mutex);
      lists.push_back(std::move(list));
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return lists.size();
  }
  List at(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return lists.at(i);
  }
};

class DownstreamSessionTest : public ::testing::Test {
 protected:
  Vantrel::Platform::FakeEnv env;  // first: outlives everything the test makes
  void SetUp() override {
    VantrelTest::sandbox_agent_folders(env, dir.path());
  }

  Vantrel::Platform::DefaultsDomain settings() const { return {dir.path().string(), "test.settings"}; }

  // A session on the manual clock whose idle timeout counts into `timeouts`.
  // Without `idle`, the idle timeout of the settings, as the dispatcher reads it.
  std::shared_ptr<DownstreamSession> make_session(std::optional<std::chrono::microseconds> idle = std::nullopt) {
    auto on_timeout = [this](std::shared_ptr<DownstreamSession> s) {
      ASSERT_TRUE(s != nullptr);
      ++timeouts;
    };
    return std::make_shared<DownstreamSession>(
        "501", *engine, on_timeout, idle.value_or(Vantrel::AgentSettings::read_session_timeout()), clock);
  }

  // Moves the clock and runs what fell due.
  void advance(std::chrono::milliseconds by) {
    clock->advance(by);
    ASSERT_TRUE(loop.drain());
  }

  VantrelTest::TempDir dir;
  VantrelTest::EventLoop loop;
  std::shared_ptr<VantrelTest::ManualSessionClock> clock = std::make_shared<VantrelTest::ManualSessionClock>();
  std::atomic<int> timeouts{0};
  const std::shared_ptr<Vantrel::SegmentCacheRegistry> registry = VantrelTest::host_segment_registry();
  const std::shared_ptr<const Vantrel::EngineContext> engine = VantrelTest::engine_context(loop.io, registry);
};

TEST_F(DownstreamSessionTest, QueueTable) {
  struct Case {
    const char* ack;
    List reply;
    std::size_t left;
  } cases[] = {
      {"2", {"4", "t3", "t4"}, 2},
      {"4", {}, 0},
      {"", {"4", "t0", "t1", "t2", "t3", "t4"}, 5},
      {"17", {"4", "t0", "t1", "t2", "t3", "t4"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ack);
    auto session = make_session();
    for (int i = 0; i < 5; ++i) session->push_notification("t" + std::to_string(i));
    EXPECT_EQ(session->collect_notifications(c.ack), c.reply);
    List rest = session->collect_notifications("");
    EXPECT_EQ(rest.empty() ? 0u : rest.size() - 1, c.left);
  }
}

TEST_F(DownstreamSessionTest, OnePushAnswersEveryWaitingCollector) {
  auto session = make_session(60s);
  Replies replies;
  session->get_notifications(60000, "", replies.callback());
  session->get_notifications(60000, "", replies.callback());
  EXPECT_EQ(replies.count(), 0u);
  session->push_notification("hello");
  ASSERT_TRUE(wait_until([&] { return replies.count() == 2; }));
  EXPECT_EQ(replies.at(0), (List{"0", "hello"}));
  EXPECT_EQ(replies.at(1), (List{"0", "hello"}));
}

TEST_F(DownstreamSessionTest, CollectorOfEndedSessionGetsNoReply) {
  auto session = make_session(60s);
  Replies replies;
  session->get_notifications(100, "", replies.callback());
  session->stop();
  session.reset();
  advance(100ms);
  EXPECT_EQ(replies.count(), 0u);
}

TEST_F(DownstreamSessionTest, NeverPolledNeverTimesOutNorReports) {
  auto session = make_session(50ms);
  EXPECT_EQ(clock->pending(), 0u);  // nothing armed before the first poll
  advance(1300ms);
  EXPECT_EQ(timeouts.load(), 0);
  EXPECT_TRUE(session->collect_notifications("").empty());
}

TEST_F(DownstreamSessionTest, FirstPollStartsThroughputReports) {
  auto session = make_session(60s);
  Replies replies;
  session->get_notifications(0, "", replies.callback());
  session->get_notifications(5000, "", replies.callback());
  EXPECT_EQ(replies.count(), 1u);
  EXPECT_EQ(replies.at(0), List{});
  advance(999ms);
  EXPECT_EQ(replies.count(), 1u);  // the first report comes a second after the poll
  advance(1ms);
  ASSERT_EQ(replies.count(), 2u);
  EXPECT_EQ(replies.at(1), (List{"0", kNoTraffic}));
  // Later ticks without traffic repeat nothing.
  session->get_notifications(1300, "0", replies.callback());
  advance(1000ms);
  EXPECT_EQ(replies.count(), 2u);
  advance(300ms);
  ASSERT_EQ(replies.count(), 3u);
  EXPECT_EQ(replies.at(2), List{});
  EXPECT_EQ(timeouts.load(), 0);
}

TEST_F(DownstreamSessionTest, ThroughputReportsAlsoInKeepAliveMode) {
  auto session = make_session(0us);
  EXPECT_EQ(session->idle_timeout(), 0us);
  Replies replies;
  session->get_notifications(5000, "", replies.callback());
  advance(1s);
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_EQ(replies.at(0), (List{"0", kNoTraffic}));
}

TEST_F(DownstreamSessionTest, IdleTimerEndsSessionAfterLastCollection) {
  auto session = make_session(150ms);
  session->get_notifications(0, "", nullptr);
  advance(149ms);
  EXPECT_EQ(timeouts.load(), 0);
  advance(1ms);
  EXPECT_EQ(timeouts.load(), 1);
}

// A collector that waits longer than the idle timeout keeps its session.
TEST_F(DownstreamSessionTest, WaitingCollectorCountsAsActivity) {
  auto session = make_session(100ms);
  // Read when the answer comes: the idle time runs again right after it.
  std::atomic<int> timeouts_at_reply{-1};
  session->get_notifications(650, "", [&](List) { timeouts_at_reply = timeouts.load(); });
  // Every expiry while it waits finds the collector and re-arms.
  for (int i = 0; i < 6; ++i) advance(100ms);
  EXPECT_EQ(timeouts.load(), 0);
  advance(50ms);
  EXPECT_EQ(timeouts_at_reply.load(), 0);
  // Once answered, the idle time runs again from the answer.
  advance(99ms);
  EXPECT_EQ(timeouts.load(), 0);
  advance(1ms);
  EXPECT_EQ(timeouts.load(), 1);
}

// An expiry that the event loop has already taken off the timer when a
// collection restarts it must not end the session.
TEST_F(DownstreamSessionTest, ExpiryQueuedBeforeRestartDoesNotEndSession) {
  boost::asio::io_context io;  // run by this thread only
  int ended = 0;
  auto session = std::make_shared<DownstreamSession>(
      "501", *VantrelTest::engine_context(io, registry), [&](std::shared_ptr<DownstreamSession>) { ++ended; }, 1ms,
      clock);
  session->get_notifications(0, "", nullptr);
  clock->advance(1ms);  // the expiry waits in the loop's queue
  session->get_notifications(0, "", nullptr);
  io.poll();
  EXPECT_EQ(ended, 0);
  // The restarted timer still ends it.
  clock->advance(1ms);
  io.poll();
  EXPECT_EQ(ended, 1);
  session.reset();
  io.poll();
}

TEST_F(DownstreamSessionTest, SleepPausesTimersAndWakeRearmsFullTimeout) {
  auto session = make_session(300ms);
  session->get_notifications(0, "", nullptr);
  session->pause_idle_timer();
  EXPECT_TRUE(session->paused());
  // Collections while asleep answer but do not re-arm.
  EXPECT_TRUE(session->collect_notifications("").empty());
  session->get_notifications(0, "", nullptr);
  EXPECT_EQ(clock->pending(), 0u);
  advance(1200ms);
  EXPECT_EQ(timeouts.load(), 0);
  EXPECT_TRUE(session->collect_notifications("").empty());  // no throughput while asleep

  session->unpause_idle_timer();
  advance(299ms);
  EXPECT_EQ(timeouts.load(), 0);
  advance(1ms);
  EXPECT_EQ(timeouts.load(), 1);
}

// libcurl's multi handle holds a socket pair, and the connections it keeps
// for reuse more: a session holds them only while it is signed in or fetches.
TEST_F(DownstreamSessionTest, OnlyWorkingSessionsHoldDescriptors) {
  LoopbackHttpServer server;
  server.route("/seg", VantrelTest::reply(200, "segment bytes"));
  // The platform clients' requests fail at once against a closed port.
  const std::string environment = "localhost:" + std::to_string(VantrelTest::closed_port());
  std::vector<std::shared_ptr<DownstreamSession>> sessions{make_session(60s)};
  // Counted once the loop's reactor exists, which its first timer makes (the
  // sessions make theirs only when they first wait).
  const boost::asio::steady_timer reactor_maker(loop.io);
  const std::size_t before = VantrelTest::open_descriptor_count();
  const auto back_to_before = [&] {
    // The server closes its end of a dropped connection a moment later.
    return wait_until([&] { return VantrelTest::open_descriptor_count() == before; }, 5s);
  };

  for (int i = 0; i < 20; ++i) {
    sessions.push_back(make_session(60s));
    sessions.back()->get_notifications(0, "", nullptr);
  }
  EXPECT_EQ(VantrelTest::open_descriptor_count(), before) << VantrelTest::open_descriptor_list();

  const auto& session = sessions.front();
  EXPECT_FALSE(session->http_open());
  ASSERT_EQ(session->start("c:key", environment), DownstreamSession::StartResult::Started);
  EXPECT_TRUE(session->http_open());
  EXPECT_GT(VantrelTest::open_descriptor_count(), before);
  session->async_fetch("seg-1", server.url("/seg"));
  ASSERT_TRUE(wait_until([&] { return session->held_reference_count() == 1; }, 5s));
  EXPECT_TRUE(session->http_open());
  session->stop();
  EXPECT_FALSE(session->http_open());
  EXPECT_TRUE(back_to_before()) << VantrelTest::open_descriptor_list();

  // A fetch opens the service again; its end gives everything back, the
  // connection kept for reuse included.
  session->async_fetch("seg-2", server.url("/seg"));
  ASSERT_TRUE(wait_until([&] { return session->held_reference_count() == 1; }, 5s));
  EXPECT_EQ(server.request_count("/seg"), 2u);
  EXPECT_FALSE(session->http_open());
  EXPECT_TRUE(back_to_before()) << VantrelTest::open_descriptor_list();
}

TEST_F(DownstreamSessionTest, ClientIdAndLongPollFollowTheToken) {
  struct Case {
    const char* token;
    const char* client_id;
  } cases[] = {
      {"abc:def:ghi", "abc"},
      {"no-colon", ""},
      {":leading", ""},
      {"sp ace&x:key", "sp ace&x"},
  };
  LoopbackHttpServer server;
  server.route("/", [](const RecordedRequest&) {
    HttpReply r;
    r.stall = HttpReply::Stall::AfterAccept;
    return r;
  });
  const std::string environment = "localhost:" + std::to_string(server.port());
  std::size_t polls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto session = make_session(60s);
    session->http_service()->add_resolve_override("localhost", server.port(), "127.0.0.1");
    session->http_service()->set_ca_file(dir.write("empty.pem", "").string());  // pings fail fast
    ASSERT_EQ(session->start(c.token, environment), DownstreamSession::StartResult::Started);
    EXPECT_EQ(session->client_id(), c.client_id);
    ASSERT_TRUE(server.wait_for_requests(++polls, 5s));
    std::string id;
    Vantrel::Net::UrlEncode(c.client_id, "#?!'()*", id);
    EXPECT_EQ(server.requests().back().target, "/?timeout=50&id=" + id + "&ack=");
    EXPECT_EQ(server.requests().back().header("x-mam-client-key"), c.token);
    session->stop();
    EXPECT_FALSE(session->notifications_client()->running());
  }
}

TEST_F(DownstreamSessionTest, ReleaseGivesBackOnlyTheSessionsOwnReferences) {
  LoopbackHttpServer server;
  server.route("/seg", VantrelTest::reply(200, "segment bytes"));
  const std::string environment = "localhost:" + std::to_string(VantrelTest::closed_port());
  registry->set_limit(0);  // every unreferenced file goes at once

  auto owner = make_session(60s);
  auto other = make_session(60s);
  other->release("seg-1");  // before any "auth": nothing to do
  ASSERT_EQ(owner->start("c:key", environment), DownstreamSession::StartResult::Started);
  ASSERT_EQ(other->start("d:key", environment), DownstreamSession::StartResult::Started);

  owner->async_fetch("seg-1", server.url("/seg"));
  owner->async_fetch("seg-1", server.url("/seg"));  // a hit or a second download
  ASSERT_TRUE(wait_until([&] { return owner->held_reference_count() == 2; }, 5s));
  const std::string path = owner->segment_library()->cache()->root() + "/seg-1";
  ASSERT_TRUE(fs::exists(path));

  // Another session cannot drop references it never took.
  other->release("seg-1");
  other->stop();
  EXPECT_TRUE(fs::exists(path));

  owner->release("seg-1");
  owner->release("unknown");
  EXPECT_EQ(owner->held_reference_count(), 1u);
  EXPECT_TRUE(fs::exists(path));

  // A stopped session gives back what it still holds.
  owner->stop();
  EXPECT_EQ(owner->held_reference_count(), 0u);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DownstreamSessionTest, EachUserHasItsOwnCacheAndOnlyTheAgentAndRootReadLocalFiles) {
  constexpr std::uint32_t kAgent = 1000;
  constexpr std::uint32_t kOther = 65534;
  LoopbackHttpServer server;
  server.route("/planted", VantrelTest::reply(200, "planted bytes"));
  server.route("/real", VantrelTest::reply(200, "real bytes"));
  const fs::path secret = dir.write("secret.txt", "the agent's own file");
  const std::string environment = "localhost:" + std::to_string(VantrelTest::closed_port());

  auto other = make_session(60s);
  other->set_owner(DownstreamSession::owner_for(kOther, kAgent));
  auto own = make_session(60s);
  own->set_owner(DownstreamSession::owner_for(kAgent, kAgent));
  auto root = make_session(60s);
  root->set_owner(DownstreamSession::owner_for(0, kAgent));
  for (const auto& session : {other, own, root}) {
    ASSERT_EQ(session->start("c:key", environment), DownstreamSession::StartResult::Started);
  }
  // The agent's own user keeps the single-user layout; another user's cache is apart.
  const fs::path base = fs::path(own->segment_library()->cache()->root()).parent_path();
  EXPECT_EQ(base.filename(), DownstreamSession::kCacheFolder);
  EXPECT_EQ(fs::path(other->segment_library()->cache()->root()).parent_path(), base / "@uid-65534");
  EXPECT_EQ(fs::path(root->segment_library()->cache()->root()).parent_path(), base / "@uid-0");

  // Bytes planted under an id by one user are not served to another.
  other->async_fetch("seg", server.url("/planted"));
  ASSERT_TRUE(wait_until([&] { return other->held_reference_count() == 1; }, 5s));
  own->async_fetch("seg", server.url("/real"));
  ASSERT_TRUE(wait_until([&] { return own->held_reference_count() == 1; }, 5s));
  EXPECT_EQ(server.request_count("/real"), 1u);
  EXPECT_EQ(VantrelTest::TempDir::read(own->segment_library()->cache()->root() + "/seg"), "real bytes");

  // A file:// location is refused for another user, read for root; so is a
  // location that cannot be told apart from one.
  const std::string file_url = "file://" + secret.string();
  const auto refused = [&](const std::string& id, int curl_result) {
    for (const std::string& text : other->collect_notifications("")) {
      const Json::Value value = Vantrel::parse_json(text, Vantrel::JsonParseMode::Classic).value_or(Json::Value());
      if (value.isObject() && value["data_id"] == id) {
        return value["curl_result"].asInt() == curl_result && !value.isMember("path");
      }
    }
    return false;
  };
  other->async_fetch("file-seg", file_url);
  EXPECT_TRUE(wait_until([&] { return refused("file-seg", CURLE_UNSUPPORTED_PROTOCOL); }, 5s));
  EXPECT_FALSE(fs::exists(other->segment_library()->cache()->root() + "/file-seg"));
  const char* const malformed[] = {"http://h:/x", "http://h:x/", "http://h:99999999999999999999/"};
  for (std::size_t i = 0; i < std::size(malformed); ++i) {
    const char* const location = malformed[i];
    SCOPED_TRACE(location);
    const std::string id = "bad-seg-" + std::to_string(i);
    ASSERT_NO_THROW(other->async_fetch(id, location));
    EXPECT_TRUE(wait_until([&] { return refused(id, CURLE_URL_MALFORMAT); }, 5s));
  }
  // Nothing of those fetches is left in flight: a stop gives the HTTP service back.
  other->stop();
  EXPECT_FALSE(other->http_open());
  root->async_fetch("file-seg", file_url);
  ASSERT_TRUE(wait_until([&] { return root->held_reference_count() == 1; }, 5s));
  EXPECT_EQ(VantrelTest::TempDir::read(root->segment_library()->cache()->root() + "/file-seg"),
            "the agent's own file");
}

}  // namespace
