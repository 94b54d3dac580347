// Many connections at once on a few session ids: starts, ends, logouts,
// collections, pushes, fetches, idle timeouts and sleep. Every request is
// answered at most once, and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/DownstreamSession.h"
#include "tests/agent/MessageDispatchTestHarness.h"

namespace {

// Races four threads through 150 random steps each, over three session ids and two uids, some sent
// as request text and others made as direct dispatcher calls. Replies gather in landings and
// glimpsed sessions in weak pointers. Each thread writes only its own slot of both arrays, so
// these need no lock. After the joins the main thread lets every request settle, resets the
// dispatcher and expects every weak pointer to expire.
class MessageDispatchRaceTest : public VantrelTest::DispatchTest {};

TEST_F(MessageDispatchRaceTest, ConcurrentRequestsOnSharedSessions) {
  const char* ids[] = {"a", "b", "c"};
  const char* users[] = {"u", "v"};
  std::vector<std::shared_ptr<VantrelTest::Landing>> landings[4];
  std::vector<std::weak_ptr<Vantrel::DownstreamSession>> seen[4];
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread (1, 7920, 15839, 23758) repeats the same choices each run; only
      // the interleaving varies.
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 150; ++i) {
        const std::string id = ids[random() % 3];
        const std::string user = users[random() % 2];
        const std::uint32_t uid = random() % 4 == 0 ? 65534u : 0u;
        std::string text;
        switch (random() % 9) {
          case 0:
            text = R"({"session_id":")" + id + R"(","start":{"os_user_id":")" + user + "\"}}";
            break;
          case 1:
            text = R"({"session_id":")" + id + R"(","end":{}})";
            break;
          case 2:
            text = R"({"os_user_id":")" + user + R"(","logout":{}})";
            break;
          case 3:
            text = R"({"session_id":")" + id + R"(","get_notifications":{"wait_ms":)" +
                   std::to_string(random() % 3 * 5) + "}}";
            break;
          case 4:
            text = R"({"session_id":")" + id + R"(","fetch":{"data_id":"d"}})";
            break;
          case 5:
            dispatch().notify_session(id, "n");
            break;
          case 6:
            if (auto session = dispatch().find_session(id)) {
              seen[t].push_back(session);
              dispatch().session_timeout_handler(session);
            }
            break;
          case 7:
            // One thread alone sleeps and wakes the dispatcher, so each sleep is followed by its
            // own wake.
            if (t == 0) {
              dispatch().on_system_will_sleep();
              dispatch().on_wake_from_sleep();
            }
            break;
          default:
            text = R"({"session_id":")" + id + R"(","get_prefs":["segment_cache_bytes"]})";
            break;
        }
        // Steps 5 to 7 call the dispatcher directly and leave the text empty, so they have no
        // landing.
        if (!text.empty()) landings[t].push_back(send(text, uid));
        if (auto session = dispatch().find_session(id)) seen[t].push_back(session);
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  // Collections still waiting finish within their short waits.
  for (auto& list : landings) {
    for (auto& landing : list) {
      // The reply callback holds the other reference to the landing, so a use count of 1 means it
      // was dropped without an answer, which is allowed.
      ASSERT_TRUE(VantrelTest::wait_until([&] { return landing->count() > 0 || landing.use_count() == 1; }));
      EXPECT_LE(landing->count(), 1u);
      if (landing->count() == 1) results().release(landing->first());
    }
  }
  // Reset comes after all landings have settled, so a session that survives it is held by
  // something other than a waiting request.
  dispatch().reset();
  for (auto& list : seen) {
    // A completion running right now may still hold one for a moment.
    for (auto& weak : list) EXPECT_TRUE(VantrelTest::wait_until([&] { return weak.expired(); }));
  }
}

}  // namespace
