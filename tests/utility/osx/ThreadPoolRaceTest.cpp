// Many threads dispatching at once while the idle timer ticks and reaps: every
// task runs exactly once, pending returns to zero, the maximum holds.
#include "vantrel/utility/osx/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"

using Vantrel::ThreadPool;
using namespace std::chrono_literals;

namespace {

TEST(ThreadPoolRaceTest, ConcurrentDispatchersAndReaper) {
  constexpr int kThreads = 8;
  constexpr int kTasksEach = 400;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // A 1 ms tick keeps the reaper re-arming while dispatchers re-arm it too.
    auto pool = std::make_shared<ThreadPool>(0, 3, 1ms);
    std::atomic<int> ran{0};
    std::atomic<uint32_t> most_threads{0};
    std::vector<std::thread> dispatchers;
    for (int t = 0; t < kThreads; ++t) {
      dispatchers.emplace_back([&, t] {
        for (int i = 0; i < kTasksEach; ++i) {
          auto task = [&] {
            uint32_t seen = pool->thread_count();
            uint32_t before = most_threads.load();
            while (seen > before && !most_threads.compare_exchange_weak(before, seen)) {
            }
            ++ran;
          };
          if ((i + t) % 5 == 0) {
            pool->dispatch_after(i % 3, task);
          } else if ((i + t) % 7 == 0) {
            pool->dispatch([&, task] { pool->dispatch(task); });  // nested: runs inline
          } else {
            pool->dispatch(task);
          }
        }
      });
    }
    for (auto& d : dispatchers) d.join();
    ASSERT_TRUE(VantrelTest::wait_until([&] { return ran == kThreads * kTasksEach; }));
    ASSERT_TRUE(VantrelTest::wait_until([&] { return pool->pending() == 0; }));
    EXPECT_LE(most_threads.load(), 3u);
    ASSERT_TRUE(VantrelTest::wait_until([&] { return pool->thread_count() == 0; }));
  }
}

}  // namespace
