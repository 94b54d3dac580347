// Many threads dispatching at once while the idle timer ticks and reaps: every
// task runs exactly once, pending returns to zero, the maximum holds. A pool
// whose last reference goes on one of its own threads is torn down without
// touching freed memory.
#include "vantrel/utility/osx/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

TEST(ThreadPoolRaceTest, LastReferenceLetGoOnAPoolThread) {
  enum How { kTaskCapture, kInsideTask, kDelayedTaskCapture, kWithAnotherThreadBusy };
  struct Case {
    const char* name;
    How how;
  };
  const Case cases[] = {
      {"the task's capture holds it", kTaskCapture},
      {"the task lets it go", kInsideTask},
      {"a delayed task's capture holds it", kDelayedTaskCapture},
      {"another pool thread is still busy", kWithAnotherThreadBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 50; ++round) {
      auto pool = std::make_shared<ThreadPool>(0, c.how == kWithAnotherThreadBusy ? 2 : 1, 1ms);
      // Never due: dropped when the loop is destroyed, which comes after every
      // pool thread has been joined.
      auto in_loop = std::make_shared<int>(0);
      std::weak_ptr<int> loop_alive = in_loop;
      pool->dispatch_after(3'600'000, [in_loop] {});
      in_loop.reset();
      std::promise<void> gate;
      std::shared_future<void> opened = gate.get_future().share();
      auto ran = std::make_shared<std::atomic<int>>(0);
      std::shared_ptr<ThreadPool> slot;
      switch (c.how) {
        case kTaskCapture:
          pool->dispatch([keep = pool, opened, ran] {
            opened.wait();
            ++*ran;
          });
          break;
        case kInsideTask:
          slot = pool;
          pool->dispatch([&slot, opened, ran] {
            opened.wait();
            slot.reset();
            ++*ran;
          });
          break;
        case kDelayedTaskCapture:
          pool->dispatch_after(1, [keep = pool, opened, ran] {
            opened.wait();
            ++*ran;
          });
          break;
        case kWithAnotherThreadBusy:
          pool->dispatch([opened, ran] {
            opened.wait();
            ++*ran;
          });
          pool->dispatch([keep = pool, opened, ran] {
            opened.wait();
            ++*ran;
          });
          break;
      }
      pool.reset();
      gate.set_value();
      const int expected = c.how == kWithAnotherThreadBusy ? 2 : 1;
      ASSERT_TRUE(VantrelTest::wait_until([&] { return ran->load() == expected; }));
      ASSERT_TRUE(VantrelTest::wait_until([&] { return loop_alive.expired(); }));
    }
  }
}

}  // namespace
