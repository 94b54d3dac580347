#include "agent/DownstreamSession.h"
#include "agent/SegmentCacheRegistry.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/agent/AgentTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/net/HttpService.h"

namespace fs = std::filesystem;
using Vantrel::DownstreamSession;
using VantrelTest::LoopbackHttpServer;
using VantrelTest::wait_until;
using namespace std::chrono_literals;

namespace {

class DownstreamSessionRaceTest : public ::testing::Test {
 protected:
  Vantrel::Platform::FakeEnv env;  // first: outlives everything the test makes
  void SetUp() override {
    VantrelTest::sandbox_agent_folders(env, dir.path());
  }
  std::shared_ptr<DownstreamSession> make_session(std::chrono::microseconds idle) {
    return std::make_shared<DownstreamSession>(
        "501", *VantrelTest::engine_context(loop.io, registry),
        [this](std::shared_ptr<DownstreamSession> s) {
          // Like the dispatcher: stop the session that timed out.
          s->stop();
          ++timeouts;
        },
        idle);
  }

  VantrelTest::TempDir dir;
  VantrelTest::EventLoop loop;
  std::atomic<int> timeouts{0};
  const std::shared_ptr<Vantrel::SegmentCacheRegistry> registry = VantrelTest::host_segment_registry();
};

// Requests of one session arrive on several worker threads at once while its
// timers, its long poll and its fetches complete on others, and sign-outs
// close its HTTP service between fetches; then the session is dropped with
// all of that still running.
TEST_F(DownstreamSessionRaceTest, ConcurrentRequestsTimersAndPlatformTraffic) {
  LoopbackHttpServer server;
  // Answered at once with a message: the long poll spins as fast as it can.
  server.route("/", VantrelTest::reply(200, R"({"messages":[{"notify_id":1}]})"));
  server.route("/seg", VantrelTest::reply(200, "segment"));
  const std::string environment = "localhost:" + std::to_string(server.port());
  const fs::path empty_ca = dir.write("empty.pem", "");

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto session = make_session(3ms);
    session->http_service()->add_resolve_override("localhost", server.port(), "127.0.0.1");
    // The pings fail fast against an empty authority file instead of loading the system's.
    session->http_service()->set_ca_file(empty_ca.string());
    // Shared with the callbacks: a waiter completion may still be running after
    // the round. One counter per get_notifications call.
    constexpr int kCollects = 100;
    auto replies = std::make_shared<std::vector<std::atomic<int>>>(kCollects);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        session->start("c" + std::to_string(i % 3) + ":key", environment);
        if (i % 4 == 3) session->stop();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kCollects; ++i) {
        session->get_notifications(i % 3, i % 2 ? "" : std::to_string(i),
                                   [replies, i](std::vector<std::string>) { ++(*replies)[i]; });
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        session->pause_idle_timer();
        session->unpause_idle_timer();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        session->async_fetch("seg-" + std::to_string(i % 4), server.url("/seg"));
        session->release("seg-" + std::to_string((i + 1) % 4));
      }
    });
    threads.emplace_back([&] {
      while (!done) {
        session->push_notification("x");
        (void)session->collect_notifications("");
        std::this_thread::yield();
      }
    });
    for (std::size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
    done = true;
    threads.back().join();
    session->stop();
    // The last fetch to finish closes the service.
    EXPECT_TRUE(wait_until([&] { return !session->http_open(); }, 5s));
    const std::weak_ptr<DownstreamSession> weak = session;
    session.reset();  // handlers still queued find it gone
    // Only a handler running right now may still hold it, for a moment.
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }, 5s));
    ASSERT_TRUE(loop.drain());
    // Collectors that need no wait were answered at once, exactly once;
    // those that waited, at most once.
    for (int i = 0; i < kCollects; ++i) {
      if (i % 3 == 0)
        EXPECT_EQ((*replies)[i].load(), 1) << "collector " << i;
      else
        EXPECT_LE((*replies)[i].load(), 1) << "collector " << i;
    }
  }
}

}  // namespace
