/*
 * Exercises thread limits, start on demand, inline nested dispatch, reaping, delays, shutdown and
 * error logging, mostly by reading the pool's counters. Tasks are parked on a Gate so that the
 * counters can be read while nothing can finish; opening it lets them run out. Counters change on
 * pool threads, so the tests poll them with wait_until instead of comparing once. Where a thread
 * count has to hold still, the pool gets an interval of one hour, while the reaping test uses 5
 * ms.
 */
#include "vantrel/utility/osx/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

using Vantrel::ThreadPool;
using VantrelTest::wait_until;
using namespace std::chrono_literals;

namespace {

// Holds tasks until opened.
class Gate {
 public:
  // Releases every task made by blocked() at once. A promise takes one value, so a second call
  // would throw std::future_error.
  void open() { promise_.set_value(); }
  // The task carries its own copy of the shared future and so does not depend on the Gate staying
  // alive. The counter is only pointed to and must outlive the task.
  ThreadPool::Task blocked(std::atomic<int>* done = nullptr) {
    return [future = future_, done] {
      future.wait();
      if (done) ++*done;
    };
  }

 private:
  // Must be declared before future_, whose initializer takes the future from it.
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Long enough that no reaping happens during a test that does not wait for it.
constexpr auto kNoReaping = std::chrono::hours(1);

TEST(ThreadPoolTest, LimitsAreChecked) {
  struct Case {
    const char* name;
    uint32_t min;
    uint32_t max;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"min above max", 5, 4, "The minimum number of threads must be less than the maximum"},
      {"min equal to max", 4, 4, nullptr},
      {"zero both", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      try {
        ThreadPool pool(c.min, c.max);
        ADD_FAILURE() << "no throw";
      } catch (const std::logic_error& error) {
        EXPECT_STREQ(c.error, error.what());
      }
    } else {
      ThreadPool pool(c.min, c.max);
      EXPECT_EQ(c.min, pool.min_threads());
      EXPECT_EQ(c.max, pool.max_threads());
    }
  }

  // Between 2 and 4, a maximum of 1 or a minimum of 5 would cross the other limit. Both calls
  // throw, and the old values must still be there afterwards. A maximum of 2 merely makes the
  // limits equal, which is accepted.
  ThreadPool pool(2, 4);
  try {
    pool.set_max_threads(1);
    ADD_FAILURE() << "no throw";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ("The maximum number of threads must be greater than the minimum", error.what());
  }
  EXPECT_EQ(4u, pool.max_threads());
  EXPECT_THROW(pool.set_min_threads(5), std::logic_error);
  EXPECT_EQ(2u, pool.min_threads());
  pool.set_max_threads(2);
  EXPECT_EQ(0u, pool.thread_count());  // raising limits starts nothing
}

TEST(ThreadPoolTest, ThreadsStartOnDemandUpToTheMaximum) {
  auto pool = std::make_shared<ThreadPool>(kNoReaping);
  Gate gate;
  std::atomic<int> done{0};
  pool->dispatch(gate.blocked(&done));
  // Read without waiting: the count has to rise within dispatch itself, not when the new thread
  // gets going.
  EXPECT_EQ(1u, pool->thread_count());
  for (int i = 0; i < 3; ++i) pool->dispatch(gate.blocked(&done));
  EXPECT_EQ(4u, pool->thread_count());
  pool->dispatch(gate.blocked(&done));  // fifth: waits in the queue
  EXPECT_EQ(4u, pool->thread_count());
  // Pending covers running and queued tasks: 4 blocked on the gate plus 1 in the queue.
  EXPECT_EQ(5u, pool->pending());
  gate.open();
  ASSERT_TRUE(wait_until([&] { return done == 5; }));
  // A task raises done before it returns, and pending drops only later, so this needs a wait of
  // its own.
  ASSERT_TRUE(wait_until([&] { return pool->pending() == 0; }));
}

TEST(ThreadPoolTest, MaximumZeroNeverRunsATask) {
  ThreadPool pool(0, 0, kNoReaping);
  std::atomic<bool> ran{false};
  pool.dispatch([&] { ran = true; });
  EXPECT_EQ(0u, pool.thread_count());
  EXPECT_EQ(1u, pool.pending());
  // The task was accepted and counted, but with no thread to run it, shutdown drops it.
  pool.shutdown();
  EXPECT_FALSE(ran);
}

TEST(ThreadPoolTest, DispatchFromATaskRunsInlineBeforeItReturns) {
  auto pool = std::make_shared<ThreadPool>(kNoReaping);
  std::promise<std::vector<std::string>> result;
  pool->dispatch([&] {
    std::vector<std::string> steps;
    const auto outer = std::this_thread::get_id();
    // Pushing to a local of the outer task by reference relies on the inner task ending before
    // dispatch returns. Were it queued, "after dispatch" would come first.
    pool->dispatch([&] { steps.push_back(std::this_thread::get_id() == outer ? "inner same thread" : "inner other"); });
    steps.push_back("after dispatch");
    result.set_value(steps);
  });
  const std::vector<std::string> expected = {"inner same thread", "after dispatch"};
  EXPECT_EQ(expected, result.get_future().get());
}

TEST(ThreadPoolTest, IdleThreadsAreReapedDownToTheMinimumButNotBelowPending) {
  struct Case {
    const char* name;
    uint32_t min;
    int still_running;  // tasks that keep running while the pool is idle
    // The larger of the minimum and the number of running tasks, since those stay pending: the
    // last row gives max(0, 1) = 1.
    uint32_t floor;
  };
  const Case cases[] = {
      {"minimum 0", 0, 0, 0},
      {"minimum 2", 2, 0, 2},
      {"one running task keeps one thread", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = std::make_shared<ThreadPool>(c.min, 4, 5ms);
    Gate quick;
    Gate slow;
    std::atomic<int> done{0};
    // The first still_running tasks wait on the slow gate and the others on the quick one. With 1,
    // task 0 is slow and tasks 1 to 3 are quick.
    for (int i = 0; i < 4; ++i) pool->dispatch(i < c.still_running ? slow.blocked(&done) : quick.blocked(&done));
    ASSERT_EQ(4u, pool->thread_count());
    quick.open();
    ASSERT_TRUE(wait_until([&] { return pool->thread_count() == c.floor; }));
    // The floor holds: at the minimum the reaper stops ticking; with every
    // thread busy no tick or stop request can run; otherwise many more ticks
    // stop nothing.
    const uint64_t ticks = pool->reaper_ticks();
    // The tick count was taken after the floor was reached, so 20 further ticks are 20 chances to
    // stop one thread too many.
    ASSERT_TRUE(wait_until([&] {
      return !pool->reaper_ticking() || pool->thread_count() <= pool->pending() || pool->reaper_ticks() >= ticks + 20;
    }));
    EXPECT_EQ(c.floor, pool->thread_count());
    // With the last running task gone only the minimum counts, so the third row goes from 1 thread
    // to 0.
    slow.open();
    ASSERT_TRUE(wait_until([&] { return pool->thread_count() == c.min; }));
  }
}

TEST(ThreadPoolTest, DelayedTaskIsPendingDuringItsDelay) {
  auto pool = std::make_shared<ThreadPool>(kNoReaping);
  std::atomic<bool> ran{false};
  // One hour in milliseconds, so it cannot come due while the test runs.
  pool->dispatch_after(3'600'000, [&] { ran = true; });
  EXPECT_EQ(1u, pool->pending());
  EXPECT_EQ(1u, pool->thread_count());  // started before it is due

  std::promise<std::thread::id> soon;
  pool->dispatch_after(1, [&] { soon.set_value(std::this_thread::get_id()); });
  EXPECT_NE(std::this_thread::get_id(), soon.get_future().get());
  // The short task is finished and the hour-long one is still counted.
  ASSERT_TRUE(wait_until([&] { return pool->pending() == 1; }));

  // Saturating and negative delays are accepted.
  pool->dispatch_after(INT64_MAX, [] {});
  // The future becomes ready only if the task runs, so a delay of -5 has to count as already due.
  std::promise<void> past;
  pool->dispatch_after(-5, [&] { past.set_value(); });
  past.get_future().get();
  pool->shutdown();
  EXPECT_FALSE(ran);
}

TEST(ThreadPoolTest, ShutdownDropsQueuedTasksAndWaitsForRunningOnes) {
  // With a single thread, the blocked first task keeps the later two from starting.
  auto pool = std::make_shared<ThreadPool>(0, 1, kNoReaping);
  Gate gate;
  std::atomic<int> done{0};
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> started{false};
  pool->dispatch([&, task = gate.blocked(&done)] {
    started = true;
    task();
  });
  // Without this wait, shutdown might find the first task still queued and drop it, and done would
  // stay 0.
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  pool->dispatch([&] { queued_ran = true; });
  pool->dispatch_after(1'000'000, [&] { queued_ran = true; });

  // Shutdown blocks until the running task ends, and that task waits for the gate. Called on this
  // thread, it would never get to the line that opens it.
  auto stopping = std::async(std::launch::async, [&] { pool->shutdown(); });
  // The flag turns true while shutdown is still waiting. Opening the gate before that could let
  // the freed thread take the queued task.
  ASSERT_TRUE(wait_until([&] { return pool->is_shut_down(); }));
  gate.open();
  stopping.get();
  EXPECT_EQ(1, done);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(0u, pool->thread_count());
  try {
    pool->shutdown();
    ADD_FAILURE() << "no throw";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ("Thread pool has already been shut down", error.what());
  }
  pool->dispatch([&] { queued_ran = true; });  // after shutdown: never runs, starts nothing
  EXPECT_EQ(0u, pool->thread_count());
}

TEST(ThreadPoolTest, ShutdownFromAPoolThreadThrows) {
  auto pool = std::make_shared<ThreadPool>(kNoReaping);
  std::promise<std::string> error_text;
  // The exception is caught inside the task, because otherwise the pool would log it and the test
  // could not see its text.
  pool->dispatch([&] {
    try {
      pool->shutdown();
      error_text.set_value("no throw");
    } catch (const std::logic_error& error) {
      error_text.set_value(error.what());
    }
  });
  EXPECT_EQ("A thread is attempting to join itself", error_text.get_future().get());
  pool.reset();  // the destructor joins the thread that was left behind
}

TEST(ThreadPoolTest, ThrowingTaskIsLoggedAndCountsAsFinished) {
  VantrelTest::LogCapture capture;
  {
    // One thread takes the three tasks in turn, so the third one running shows that the thread
    // survived both exceptions. The inner scope destroys the pool before the captured lines are
    // read.
    auto pool = std::make_shared<ThreadPool>(0, 1, kNoReaping);
    pool->dispatch([] { throw std::runtime_error("boom"); });
    // An int has no what(), so the log line falls back to "unknown exception".
    pool->dispatch([] { throw 7; });
    std::promise<void> after;
    pool->dispatch([&] { after.set_value(); });
    after.get_future().get();  // the same thread goes on
    ASSERT_TRUE(wait_until([&] { return pool->pending() == 0; }));
    EXPECT_EQ(1u, pool->thread_count());
  }
  const auto lines = capture.finish();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("ERROR", lines[0].level);
  EXPECT_EQ("Unhandled error in pool task: boom", lines[0].text);
  EXPECT_EQ("Unhandled error in pool task: unknown exception", lines[1].text);
}

}  // namespace
