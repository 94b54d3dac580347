#pragma once
// An elastic pool of threads that run tasks on an event loop of its own.
// Threads start on demand while every thread is busy, up to a maximum; after
// an idle tick (2 s) without any dispatch, one thread above the minimum leaves
// per tick while the threads outnumber the pending tasks.
//
// Owned through a shared pointer. dispatch, dispatch_after, set_max_threads,
// set_min_threads and the accessors may be called from any thread.
// REQUIRES: shutdown is not called from a pool thread (the join of the calling
// thread throws "A thread is attempting to join itself"). The destructor may
// run on a pool thread (a task let the last reference go): it joins the other
// threads and hands the calling thread and the loop it is still inside to a
// thread of its own, which joins it and then destroys the loop.
//
// A task that throws is logged (category "M.ThreadPool") and counts as
// finished; it never ends its thread.
//
// The pool owns its event loop, which lives until every thread still in the
// pool has been joined; a thread that leaves the pool no longer touches the
// loop once it has left. A task's completion touches only the loop, never the
// pool, so a task may let the last reference to the pool go.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "base/Mutex.h"

namespace Vantrel {

// Thrown by a pool handler to make the thread running it leave the pool.
class ThreadPoolThreadStop {};

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
 public:
  using Task = std::function<void()>;

  // How long the pool must go without a dispatch before it reaps, and the
  // interval between reaps. Tests shorten it.
  static constexpr std::chrono::milliseconds kIdleTick{2000};

  // Maximum 4, minimum 0, no threads yet.
  ThreadPool() : ThreadPool(kIdleTick) {}
  explicit ThreadPool(std::chrono::steady_clock::duration idle_tick);
  // Throws the logic errors of set_max_threads/set_min_threads; nothing is
  // left running then.
  ThreadPool(uint32_t min_threads, uint32_t max_threads,
             std::chrono::steady_clock::duration idle_tick = kIdleTick);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Throws std::logic_error "The maximum number of threads must be greater
  // than the minimum" when n is below the minimum. Running threads above a
  // lowered maximum stay.
  void set_max_threads(uint32_t n);
  // Throws std::logic_error "The minimum number of threads must be less than
  // the maximum" when n is above the maximum. Starts no thread.
  void set_min_threads(uint32_t n);

  // Runs `task` on a pool thread. Called on a pool thread, the task runs at
  // once, before dispatch returns. Throws std::system_error when a needed
  // thread cannot be started; the task is then dropped.
  void dispatch(Task task);
  // Runs `task` on a pool thread once `delay_ms` has passed. The task counts
  // as pending from now on.
  void dispatch_after(int64_t delay_ms, Task task);

  // Stops the pool for good: queued and not-yet-due tasks are dropped,
  // running ones finish first. A second call throws std::logic_error
  // "Thread pool has already been shut down".
  void shutdown();

  uint32_t thread_count() const { return thread_count_.load(); }
  uint32_t pending() const;
  uint32_t max_threads() const { return max_threads_.load(); }
  uint32_t min_threads() const { return min_threads_.load(); }
  bool is_shut_down() const { return shut_down_.load(); }
  // Idle ticks in which the reaper looked at the threads, and whether it is
  // still ticking (it stops once the threads are down to the minimum, until
  // the next dispatch). For watching the reaper work.
  uint64_t reaper_ticks() const { return reaper_ticks_.load(); }
  bool reaper_ticking() const { return idle_timer_armed_.load(); }

  // One pool thread; owned by the pool's thread map, and by itself while it
  // leaves the pool.
  struct Loop;

  class Thread : public std::enable_shared_from_this<Thread> {
   public:
    Thread(ThreadPool* pool, Loop& loop);
    ~Thread();
    // Throws std::logic_error "A thread is attempting to join itself" on
    // the thread itself.
    void join();
    bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }

   private:
    friend class ThreadPool;
    void run();

    ThreadPool* pool_;
    Loop& loop_;  // outlives the thread: destroyed only after it is joined
    std::thread thread_;
  };

 private:
  void add_thread() EXCLUDES(mutex_);
  // Called by a thread asked to leave; false when it must stay because
  // pending tasks would be left without a thread.
  bool remove_thread(Thread* thread) EXCLUDES(mutex_);
  // Runs a task and counts it finished; touches the loop only, never the pool.
  static void run_task(Loop& loop, const Task& task);
  // Lets the calling pool thread finish the handler it is in, then destroys
  // the loop once it has been joined (ThreadJoiner: exit waits for it).
  static void hand_over(std::shared_ptr<Thread> self, std::unique_ptr<Loop> loop);
  // The idle timer has a mutex of its own, never taken with mutex_ held.
  void restart_idle_timer() EXCLUDES(mutex_);
  void arm_idle_timer(std::chrono::steady_clock::duration after) EXCLUDES(mutex_);
  void on_idle_timer() EXCLUDES(mutex_);
  void stop_one_thread();

  const std::chrono::steady_clock::duration idle_tick_;
  std::atomic<uint32_t> thread_count_{0};
  // Never held together with the loop's timer mutex.
  Mutex mutex_;
  std::map<Thread*, std::shared_ptr<Thread>> threads_ GUARDED_BY(mutex_);
  std::atomic<bool> shut_down_{false};  // set under mutex_, read without it
  std::atomic<uint32_t> max_threads_{4};
  std::atomic<uint32_t> min_threads_{0};
  // Stop requests posted and not yet taken, so that quick ticks never
  // reap below the minimum.
  std::atomic<uint32_t> stops_in_flight_{0};
  // The event loop, the guard that keeps it running without tasks, the idle
  // timer and the pending count; shared with the threads, which may outlive
  // the pool (see hand_over).
  std::unique_ptr<Loop> loop_;
  // The idle timer has one wait at a time: whoever sets idle_timer_armed_
  // arms it, and its handler re-arms it while the flag stays set.
  std::atomic<bool> idle_timer_armed_{false};
  std::atomic<std::chrono::steady_clock::rep> last_activity_{0};  // time of the last dispatch
  std::atomic<uint64_t> reaper_ticks_{0};
};

}  // namespace Vantrel
