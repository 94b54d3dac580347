// Replies racing their deadlines, duplicate replies and a stop while
// requests are in flight: every request gets exactly one answer, and nothing
// is touched after it is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/brisvane/BridgeTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

using namespace std::chrono_literals;

TEST(BridgeRace, RepliesRacingDeadlinesAnswerEachRequestOnce) {
  Vantrel::RESTService::Options options = BridgeHarness::short_deadline();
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
        const RawResponse response = bridge.request(get_request("/v1/transfers"));
        if (response.status == 200) {
          ++ok;
        } else if (response.status == 504) {
          ++timed_out;
        } else {
          ++other;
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
  BridgeHarness bridge(BridgeHarness::short_deadline(), {}, true);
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
        const RawResponse response = bridge.request(get_request("/v1/projects?n=" + n));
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

}  // namespace
}  // namespace VantrelTest
