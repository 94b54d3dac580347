/*
 * Checks that MainLoop runs posted tasks in order on the thread that called run(), and that each
 * stop() ends one run. A stop given before run() counts for the next run, and tasks queued behind
 * a stop wait for a later one. Posting from other threads is tried with four at once.
 */
#include "vantrel/utility/osx/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace {

TEST(MainLoopTest, StopBeforeRunReturnsAtOnceAndOnlyOnce) {
  Vantrel::MainLoop loop;
  loop.stop();
  loop.run();  // would hang if the early stop were lost
  std::vector<int> order;
  loop.post([&] { order.push_back(1); });
  loop.post([&] { order.push_back(2); });
  loop.post([&] { loop.stop(); });
  loop.post([&] { order.push_back(3); });
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The task after the stop waits for the next run.
  loop.post([&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainLoopTest, TasksPostedFromOtherThreadsRunOnTheLoopThread) {
  Vantrel::MainLoop loop;
  std::atomic<int> ran{0};
  std::thread::id loop_thread;
  std::atomic<bool> wrong_thread{false};
  std::thread runner([&] {
    loop_thread = std::this_thread::get_id();
    loop.run();
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        loop.post([&] {
          // runner is already assigned here, because the posters start after it was constructed.
          if (std::this_thread::get_id() != runner.get_id()) wrong_thread = true;
          ++ran;
        });
    });
  for (auto& t : posters) t.join();
  // 4 posters * 100 tasks = 400. Stopping earlier could leave tasks in the queue that never run.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return ran.load() == 400; }));
  loop.stop();
  runner.join();
  EXPECT_FALSE(wrong_thread.load());
}

TEST(MainLoopTest, EmptyTaskIsRefused) {
  Vantrel::MainLoop loop;
  EXPECT_THROW(loop.post({}), std::invalid_argument);
}

}  // namespace
