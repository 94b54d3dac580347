/*
 * Checks worker pools whose jobs are posted with two guards, a shared one kept alive by the queue
 * and a weak one for the owner, and run only if both are present. Most tests use a single worker,
 * so jobs finish in the order they were posted and drain() can serve as a barrier. Promises hold
 * workers busy while the test changes something. Log captures show what was reported, and the pool
 * is destroyed before the lines are compared.
 */
#include "vantrel/utility/osx/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/utility/osx/Watchdog.h"

namespace {

using std::chrono::steady_clock;
using VantrelTest::wait_until;

// The pool and the watchdog may log from DEBUG up and the rest only FATAL, which makes exact line
// counts possible.
const char kOnlyPools[] = R"({"Levels":{"Default":"FATAL","M.WorkerPool":"DEBUG","M.Watchdog":"DEBUG"}})";

// A guard that stays alive for the whole test.
const std::shared_ptr<const void> kAlive = std::make_shared<int>(0);

// Reads the raw lines, so it can be polled while the capture is still open. A line adds one
// however often the text occurs in it.
size_t count_lines(const VantrelTest::LogCapture& capture, const std::string& text) {
  size_t n = 0;
  for (const auto& line : capture.raw_lines()) n += line.find(text) != std::string::npos;
  return n;
}

// Posts a marker job and waits for it: every job posted before it has been taken.
void drain(_WorkerPool& pool) {
  std::promise<void> done;
  // Both guards are alive, because a skipped marker would leave the wait below hanging. With one
  // worker the earlier jobs have also finished; with several, one may still be running.
  pool.post([&] { done.set_value(); }, kAlive, kAlive);
  done.get_future().wait();
}

TEST(WorkerPoolTest, RegistryCreatesOneGenericPool) {
  std::vector<std::future<_WorkerPool*>> calls;
  for (int i = 0; i < 4; ++i) {
    // Four threads may ask at the same time, and each must get the same pool.
    calls.push_back(std::async(std::launch::async, [] { return &get_worker_pool<GenericWorker>(); }));
  }
  _WorkerPool* first = calls[0].get();
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(first, calls[i].get());
  EXPECT_EQ(4, first->thread_count());
  EXPECT_EQ(120000u, first->watch_time());
  std::promise<void> ran;
  first->post([&] { ran.set_value(); }, kAlive, kAlive);
  ran.get_future().wait();
}

TEST(WorkerPoolTest, JobsWhoseGuardsAreGoneAreSkippedSilently) {
  VantrelTest::LogCapture capture(kOnlyPools);
  {
    _WorkerPool pool(120000);
    pool.set_thread_count(1);
    std::atomic<int> ran{0};
    std::weak_ptr<const void> expired;
    {
      // The owner dies with this scope, leaving a weak pointer that once had an object, unlike the
      // empty one used further down.
      auto owner = std::make_shared<int>(1);
      expired = owner;
    }
    pool.post([&] { ++ran; }, kAlive, expired);                    // owner gone
    pool.post([&] { ++ran; }, nullptr, kAlive);                    // empty keep guard
    pool.post([&] { ++ran; }, kAlive, std::weak_ptr<const void>());  // empty owner
    // Adding 10 tells this job from the others: a total of 10 means it ran once and no skipped job
    // did, while 11 would mean that one slipped through.
    pool.post([&] { ran += 10; }, kAlive, kAlive);
    drain(pool);
    EXPECT_EQ(10, ran);
  }
  EXPECT_TRUE(capture.finish().empty());
}

TEST(WorkerPoolTest, QueuedJobHoldsItsKeepGuard) {
  _WorkerPool pool(120000);
  pool.set_thread_count(1);
  std::promise<void> gate;
  pool.post([open = gate.get_future().share()] { open.wait(); }, kAlive, kAlive);  // the worker is busy
  std::atomic<int> ran{0};
  auto keep = std::make_shared<int>(1);
  std::weak_ptr<const void> watched = keep;
  pool.post([&] { ++ran; }, keep, kAlive);
  keep.reset();  // as an unsubscribe lets go of the callback
  // The queued job is now the only holder of the object.
  EXPECT_FALSE(watched.expired());
  gate.set_value();
  drain(pool);
  EXPECT_EQ(1, ran);
  // The single worker must have dropped the first job before it ran the marker, or the object
  // would still be alive here.
  EXPECT_TRUE(watched.expired());  // let go once the job has run
}

TEST(WorkerPoolTest, ThrowingJobIsLoggedAndTheWorkerGoesOn) {
  VantrelTest::LogCapture capture(kOnlyPools);
  {
    _WorkerPool pool(120000);
    pool.set_thread_count(1);
    pool.post([] { throw std::runtime_error("x"); }, kAlive, kAlive);
    pool.post(_WorkerPool::Job(), kAlive, kAlive);  // empty: std::bad_function_call
    // Returns only if the one worker survived both exceptions.
    drain(pool);
  }
  const auto lines = capture.finish();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("ERROR", lines[0].level);
  EXPECT_EQ("Unhandled aync event error: x", lines[0].text);
  EXPECT_EQ("Unhandled aync event error: bad_function_call", lines[1].text);
}

TEST(WorkerPoolTest, LoweringTheCountStopsWorkersAfterQueuedJobs) {
  VantrelTest::LogCapture capture(kOnlyPools);
  {
    _WorkerPool pool(120000);
    pool.set_thread_count(4);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> done{0};
    // Four blocked jobs occupy all four workers.
    for (int i = 0; i < 4; ++i) {  // the stop requests queue behind these
      pool.post(
          [open, &done] {
            open.wait();
            ++done;
          },
          kAlive, kAlive);
    }
    // Going from 4 to 2 queues two stop requests. The count reads 2 at once, although four threads
    // are still busy.
    pool.set_thread_count(2);
    EXPECT_EQ(2, pool.thread_count());
    gate.set_value();
    // A worker may take its stop request while another still finishes its job.
    ASSERT_TRUE(wait_until([&] { return count_lines(capture, "Worker stopping by request") == 2 && done == 4; }));
    drain(pool);  // two workers are left
    pool.start();  // still running: changes nothing
  }
  // Still two lines after the pool is destroyed, so the remaining workers end without logging a
  // stop request.
  const auto lines = capture.finish();
  ASSERT_EQ(2u, lines.size());
  for (const auto& line : lines) {
    EXPECT_EQ("ERROR", line.level);
    EXPECT_EQ("Worker stopping by request", line.text);
  }
}

TEST(WorkerPoolTest, LongJobIsReportedByTheWatchdogAndStillCompletes) {
  VantrelTest::LogCapture capture(kOnlyPools);
  boost::thread::id worker;
  std::atomic<bool> completed{false};
  {
    std::atomic<steady_clock::rep> now{0};
    // Declared before the pool, which is given its address, so that it is destroyed after it.
    Watchdog dog([&] { return steady_clock::time_point(steady_clock::duration(now.load())); });
    {
      _WorkerPool pool(120000, &dog);
      pool.set_thread_count(1);
      std::promise<void> started;
      std::promise<void> gate;
      pool.post(
          [&, open = gate.get_future().share()] {
            // Written before started is set, so the waiting test thread can read this plain
            // variable afterwards.
            worker = boost::this_thread::get_id();
            started.set_value();
            open.wait();
            completed = true;
          },
          kAlive, kAlive);
      started.get_future().wait();
      dog.recheck();  // the watch is armed
      // One millisecond beyond the pool's watch time of 120,000, while the job is still blocked.
      now += std::chrono::duration_cast<steady_clock::duration>(std::chrono::milliseconds(120001)).count();
      dog.recheck();
      gate.set_value();
      // The marker is watched from the advanced time on and the clock stays put, so it adds no
      // second report.
      drain(pool);
      dog.recheck();  // the watch is removed
      EXPECT_TRUE(completed);
    }
  }
  std::ostringstream key;
  // The report names the worker's thread, not the one that posted the job.
  key << worker;
  const auto lines = capture.finish();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("Task with key " + key.str() + " has failed to complete in time, it may be deadlocked", lines[0].text);
}

}  // namespace
