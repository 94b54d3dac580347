#pragma once
// An elastic pool of threads that run tasks on an event loop of its own.
// Threads start on demand while every thread is busy, up to a maximum; after
// an idle tick (2 s) without any dispatch, one thread above the minimum leaves
// per tick while the threads outnumber the pending tasks.
//
// Owned through a shared pointer. dispatch, dispatch_after, set_max_threads,
// set_min_threads and the accessors may be called from any thread.
// REQUIRES: shutdown and the destructor are not called from a pool thread
// (the join of the calling thread throws "A thread is attempting to join
// itself").
//
// A task that throws is logged (category "M.ThreadPool") and counts as
// finished; it never ends its thread.
//
// The pool owns its event loop, which lives until the destructor has joined
// every thread still in the pool; a thread that leaves the pool no longer
// touches the loop once it has left.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
  uint32_t pending() const { return pending_.load(); }
  uint32_t max_threads() const { return max_threads_.load(); }
  uint32_t min_threads() const { return min_threads_.load(); }
  bool is_shut_down() const { return shut_down_.load(); }

  // One pool thread; owned by the pool's thread map, and by itself while it
  // leaves the pool.
  class Thread : public std::enable_shared_from_this<Thread> {
   public:
    explicit Thread(ThreadPool* pool);
    ~Thread();
    // Throws std::logic_error "A thread is attempting to join itself" on
    // the thread itself.
    void join();
    bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }

   private:
    friend class ThreadPool;
    void run();

    ThreadPool* pool_;
    std::thread thread_;
  };

 private:
  void add_thread();
  // Called by a thread asked to leave; false when it must stay because
  // pending tasks would be left without a thread.
  bool remove_thread(Thread* thread);
  void run_task(const Task& task);
  void restart_idle_timer();
  void arm_idle_timer(std::chrono::steady_clock::duration after);
  void on_idle_timer();
  void stop_one_thread();

  const std::chrono::steady_clock::duration idle_tick_;
  std::atomic<uint32_t> thread_count_{0};
  std::mutex mutex_;  // guards threads_ and the shut-down transition; never held with timer_mutex_
  std::map<Thread*, std::shared_ptr<Thread>> threads_;
  std::atomic<bool> shut_down_{false};
  std::atomic<uint32_t> max_threads_{4};
  std::atomic<uint32_t> min_threads_{0};
  std::atomic<uint32_t> pending_{0};
  // Stop requests posted and not yet taken, so that quick ticks never
  // reap below the minimum.
  std::atomic<uint32_t> stops_in_flight_{0};
  // The event loop, the guard that keeps it running without tasks, and the
  // idle timer (guarded by timer_mutex_: armed from dispatching and pool
  // threads, reset by the destructor).
  struct Loop;
  std::unique_ptr<Loop> loop_;
  // The idle timer has one wait at a time: whoever sets idle_timer_armed_
  // arms it, and its handler re-arms it while the flag stays set.
  std::atomic<bool> idle_timer_armed_{false};
  std::atomic<std::chrono::steady_clock::rep> last_activity_{0};  // time of the last dispatch
  std::mutex timer_mutex_;  // guards loop_->idle_timer
};

}  // namespace Vantrel
