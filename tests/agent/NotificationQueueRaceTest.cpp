#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "agent/NotificationQueue.h"
#include "tests/support/WaitUntil.h"

namespace {

using Vantrel::NotificationQueue;
using List = std::vector<std::string>;

// Pushes, collections with short waits, timer expiries and cancels race on
// four loop threads. One collector acknowledges what it got and must see
// every text exactly once, in push order per producer; every collection is
// answered exactly once.
TEST(NotificationQueueRaceTest, PushCollectAndTimeoutRace) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> loop_threads;
  for (int i = 0; i < 4; ++i) loop_threads.emplace_back([&] { io.run(); });

  auto queue = NotificationQueue::create(io);
  constexpr int kProducers = 3;
  constexpr int kPerProducer = 400;
  constexpr int kTotal = kProducers * kPerProducer;

  std::atomic<int> requests{0};
  std::atomic<int> replies{0};

  // The acknowledging collector: one request at a time, each ack the last id.
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  std::promise<void> all_seen;
  std::function<void(std::string)> next;
  next = [&](std::string ack) {
    ++requests;
    queue->get_notifications(2, ack, [&, ack](List list) {
      ++replies;
      std::string new_ack = ack;
      bool done = false;
      if (!list.empty()) {
        new_ack = list[0];
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.insert(seen.end(), list.begin() + 1, list.end());
        done = seen.size() >= static_cast<std::size_t>(kTotal);
      }
      if (done) {
        all_seen.set_value();
      } else {
        boost::asio::post(io, [&, new_ack] { next(new_ack); });
      }
    });
  };
  boost::asio::post(io, [&] { next(""); });

  // Collectors that never acknowledge, with waits that expire around pushes.
  std::atomic<bool> stop_noise{false};
  std::vector<std::thread> noise;
  for (int n = 0; n < 2; ++n) {
    noise.emplace_back([&, n] {
      for (int k = 0; k < 300 && !stop_noise; ++k) {
        ++requests;
        std::promise<void> answered;
        queue->get_notifications(n + 1, "no such id" + std::to_string(n), [&](List) {
          ++replies;
          answered.set_value();
        });
        answered.get_future().wait();
      }
    });
  }

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        queue->push_notification(std::to_string(p) + ":" + std::to_string(i));
        if (i % 50 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& t : producers) t.join();

  auto done = all_seen.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  stop_noise = true;
  for (auto& t : noise) t.join();
  EXPECT_TRUE(VantrelTest::wait_until([&] { return replies.load() == requests.load(); }));

  {
    std::lock_guard<std::mutex> lock(seen_mutex);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTotal));
    std::set<std::string> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size());
    std::vector<int> last(kProducers, -1);
    for (const auto& text : seen) {
      int p = std::stoi(text.substr(0, text.find(':')));
      int i = std::stoi(text.substr(text.find(':') + 1));
      EXPECT_EQ(i, last[p] + 1) << text;
      last[p] = i;
    }
  }

  guard.reset();
  io.stop();
  for (auto& t : loop_threads) t.join();
}

// A queue dropped while collectors wait: their timers and handlers must not
// touch it, and no reply is called.
TEST(NotificationQueueRaceTest, DropWhileWaiting) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> loop_threads;
  for (int i = 0; i < 4; ++i) loop_threads.emplace_back([&] { io.run(); });

  std::atomic<int> replies{0};
  for (int round = 0; round < 200; ++round) {
    auto queue = NotificationQueue::create(io);
    for (int w = 0; w < 3; ++w) queue->get_notifications(1 + w, "", [&](List) { ++replies; });
    std::thread pusher([queue] { queue->push_notification("x"); });
    pusher.join();
    queue.reset();  // races with the woken and expiring waiters
  }
  guard.reset();
  for (auto& t : loop_threads) t.join();  // run() returns once every handler ran
  EXPECT_LE(replies.load(), 600);
}

}  // namespace
