// Many threads dispatching at once while the idle timer ticks and reaps: every
// task runs exactly once, pending returns to zero, the maximum holds. A pool
// whose last reference goes on one of its own threads is torn down without
// touching freed memory.
#include "vantrel/utility/osx/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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

size_t threads_in_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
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
  const size_t threads_before = threads_in_process();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 50; ++round) {
      auto pool = std::make_shared<ThreadPool>(0, 2, 1ms);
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
      // Every pool thread, and whatever tore the pool down, has ended.
      ASSERT_TRUE(VantrelTest::wait_until([&] { return threads_in_process() == threads_before; }));
    }
  }
}

}  // namespace
