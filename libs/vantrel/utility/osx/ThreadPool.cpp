#include "vantrel/utility/osx/ThreadPool.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "vantrel/diagnostic/Logger.h"
#include "vantrel/utility/osx/ThreadJoiner.h"

namespace Vantrel {
namespace {

constexpr std::string_view kThreadPoolCategory = "M.ThreadPool";

// now + delay, clamped to the clock's range; a negative delay is due at once.
std::chrono::steady_clock::time_point due_time(int64_t delay_ms) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  if (delay_ms <= 0) return now;
  const auto room = duration_cast<milliseconds>(steady_clock::time_point::max() - now);
  if (delay_ms >= room.count()) return steady_clock::time_point::max();
  return now + milliseconds(delay_ms);
}

}  // namespace

struct ThreadPool::Loop {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  // Armed from dispatching and pool threads, let go by the pool's destructor.
  Mutex timer_mutex;
  std::optional<boost::asio::steady_timer> idle_timer GUARDED_BY(timer_mutex){std::in_place, io};
  // Tasks dispatched and not yet finished. Here rather than in the pool: a
  // task's completion may come after the pool is gone.
  std::atomic<uint32_t> pending{0};
};

ThreadPool::Thread::Thread(ThreadPool* pool, Loop& loop) : pool_(pool), loop_(loop), thread_([this] { run(); }) {}

ThreadPool::Thread::~Thread() {
  // Only reached once joined or detached; a joinable thread here would end the process.
  if (thread_.joinable()) thread_.detach();
}

void ThreadPool::Thread::join() {
  if (is_current()) throw std::logic_error("A thread is attempting to join itself");
  if (thread_.joinable()) thread_.join();
}

void ThreadPool::Thread::run() {
  // The loop outlives this thread's time in the pool: it is destroyed only
  // once this thread has been joined, and a thread that left the pool returns
  // without touching it again. The pool itself may be gone once a handler
  // returns (a task let the last reference go): then the loop is stopped and
  // nothing below touches the pool.
  boost::asio::io_context& loop = loop_.io;
  for (;;) {
    try {
      while (!loop.stopped()) loop.run_one();
      return;
    } catch (const ThreadPoolThreadStop&) {
      if (pool_->remove_thread(this)) return;  // `this` may be gone now
    } catch (const std::exception& error) {
      Log::log_printf(Log::Error, kThreadPoolCategory, "Pool thread ended: %s", error.what());
      return;
    } catch (...) {
      Log::log_message(Log::Error, kThreadPoolCategory, "Pool thread ended by an unknown exception");
      return;
    }
  }
}

ThreadPool::ThreadPool(std::chrono::steady_clock::duration idle_tick)
    : idle_tick_(idle_tick), loop_(std::make_unique<Loop>()) {}

ThreadPool::ThreadPool(uint32_t min_threads, uint32_t max_threads, std::chrono::steady_clock::duration idle_tick)
    : ThreadPool(idle_tick) {
  // A throw from here runs the destructor, as the delegated constructor has completed.
  min_threads_ = 0;
  set_max_threads(max_threads);
  set_min_threads(min_threads);
}

ThreadPool::~ThreadPool() {
  // What shutdown does (when it has not run, or ran on a pool thread and left
  // entries behind), except that the calling thread, when it is one of the
  // pool's, is not joined but handed over.
  std::map<Thread*, std::shared_ptr<Thread>> left;
  {
    MutexLock lock(mutex_);
    shut_down_ = true;
    loop_->io.stop();
    left.swap(threads_);
  }
  std::shared_ptr<Thread> self;
  for (auto& entry : left) {
    if (entry.second->is_current()) {
      self = entry.second;
    } else {
      entry.second->join();  // without the mutex: a leaving thread takes it
    }
  }
  thread_count_ = 0;
  {
    MutexLock lock(loop_->timer_mutex);
    loop_->idle_timer->cancel();
    loop_->idle_timer.reset();
  }
  loop_->work.reset();
  if (self) {
    hand_over(std::move(self), std::move(loop_));
  } else {
    loop_.reset();
  }
}

void ThreadPool::hand_over(std::shared_ptr<Thread> self, std::unique_ptr<Loop> loop) {
  // The joiner destroys the loop (and the thread's record) only once the
  // thread has ended, and exit waits for it.
  std::thread thread = std::move(self->thread_);
  std::shared_ptr<const void> keep;
  try {
    keep = std::make_shared<std::pair<std::shared_ptr<Thread>, std::unique_ptr<Loop>>>(std::move(self), std::move(loop));
  } catch (const std::exception& error) {
    // Nothing can keep the loop until the thread ends: leave both to the end
    // of the process rather than destroy the loop under the thread.
    (void)loop.release();
    Log::log_printf(Log::Error, kThreadPoolCategory, "Thread pool left to the end of the process: %s", error.what());
  }
  Vantrel::ThreadJoiner::hand_over(std::move(thread), std::move(keep));
}

uint32_t ThreadPool::pending() const { return loop_->pending.load(); }

void ThreadPool::set_max_threads(uint32_t n) {
  if (n < min_threads_) throw std::logic_error("The maximum number of threads must be greater than the minimum");
  max_threads_ = n;
}

void ThreadPool::set_min_threads(uint32_t n) {
  if (n > max_threads_) throw std::logic_error("The minimum number of threads must be less than the maximum");
  min_threads_ = n;
}

void ThreadPool::dispatch(Task task) {
  const uint32_t previous = loop_->pending.fetch_add(1);
  if (previous >= thread_count_ && thread_count_ < max_threads_) {
    try {
      add_thread();
    } catch (...) {
      loop_->pending.fetch_sub(1);
      throw;
    }
  }
  // Before the task: run inline, it may let the last reference to the pool go.
  restart_idle_timer();
  boost::asio::dispatch(loop_->io, [loop = loop_.get(), task = std::move(task)] { run_task(*loop, task); });
}

void ThreadPool::dispatch_after(int64_t delay_ms, Task task) {
  const uint32_t previous = loop_->pending.fetch_add(1);
  if (previous >= thread_count_ && thread_count_ < max_threads_) {
    try {
      add_thread();
    } catch (...) {
      loop_->pending.fetch_sub(1);
      throw;
    }
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(loop_->io);
  timer->expires_at(due_time(delay_ms));
  timer->async_wait([this, loop = loop_.get(), timer, task = std::move(task)](const boost::system::error_code& error) {
    if (error) {
      // The task will never run: it must not hold off reaping for ever.
      loop->pending.fetch_sub(1);
      Log::log_printf(Log::Error, kThreadPoolCategory, "Delayed task dropped: %s", error.message().c_str());
      return;
    }
    // Before the task, which may let the last reference to the pool go.
    restart_idle_timer();
    boost::asio::dispatch(loop->io, [loop, task] { run_task(*loop, task); });
  });
}

void ThreadPool::shutdown() {
  std::map<Thread*, std::shared_ptr<Thread>> taken;
  {
    MutexLock lock(mutex_);
    if (shut_down_) throw std::logic_error("Thread pool has already been shut down");
    shut_down_ = true;
    loop_->io.stop();
    taken.swap(threads_);
  }
  // Joined without the mutex: a leaving thread takes it.
  for (auto it = taken.begin(); it != taken.end();) {
    try {
      it->second->join();
    } catch (...) {
      MutexLock lock(mutex_);
      threads_.insert(it, taken.end());
      throw;
    }
    thread_count_.fetch_sub(1);
    it = taken.erase(it);
  }
}

void ThreadPool::add_thread() {
  MutexLock lock(mutex_);
  if (shut_down_) return;
  if (threads_.size() >= max_threads_) return;
  auto thread = std::make_shared<Thread>(this, *loop_);
  threads_.emplace(thread.get(), thread);
  thread_count_.fetch_add(1);
}

bool ThreadPool::remove_thread(Thread* thread) {
  std::shared_ptr<Thread> self;  // released after the mutex, on this thread
  MutexLock lock(mutex_);
  if (shut_down_) return true;  // shutdown joins it
  auto it = threads_.find(thread);
  if (it == threads_.end()) return true;
  // Lower the count before reading pending, while dispatch raises pending
  // before reading the count: one of the two sees the other, so a task
  // dispatched meanwhile either starts a thread or keeps this one.
  const uint32_t staying = thread_count_.fetch_sub(1) - 1;
  if (loop_->pending > staying) {
    thread_count_.fetch_add(1);
    return false;
  }
  self = std::move(it->second);
  threads_.erase(it);
  // Joined once it has returned, with its record kept until then.
  Vantrel::ThreadJoiner::hand_over(std::move(self->thread_), self);
  return true;
}

void ThreadPool::run_task(Loop& loop, const Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    Log::log_printf(Log::Error, kThreadPoolCategory, "Unhandled error in pool task: %s", error.what());
  } catch (...) {
    Log::log_message(Log::Error, kThreadPoolCategory, "Unhandled error in pool task: unknown exception");
  }
  loop.pending.fetch_sub(1);
}

void ThreadPool::restart_idle_timer() {
  // Restarting is recording the time: the one armed wait compares against it
  // when it ends, so a dispatch costs no timer operation while one is armed.
  last_activity_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  if (!idle_timer_armed_.exchange(true)) arm_idle_timer(idle_tick_);
}

void ThreadPool::arm_idle_timer(std::chrono::steady_clock::duration after) {
  MutexLock lock(loop_->timer_mutex);
  std::optional<boost::asio::steady_timer>& timer = loop_->idle_timer;
  if (!timer) return;
  timer->expires_after(after);
  timer->async_wait([this](const boost::system::error_code& error) {
    if (!error) on_idle_timer();
  });
}

void ThreadPool::on_idle_timer() {
  using std::chrono::steady_clock;
  const steady_clock::time_point now = steady_clock::now();
  const auto last = last_activity_.load();
  const steady_clock::time_point quiet_until = steady_clock::time_point(steady_clock::duration(last)) + idle_tick_;
  if (now < quiet_until) {
    arm_idle_timer(quiet_until - now);  // a dispatch came meanwhile: wait out the rest
    return;
  }
  reaper_ticks_.fetch_add(1);
  const uint32_t count = thread_count_;
  const uint32_t stopping = stops_in_flight_;
  const uint32_t staying = count > stopping ? count - stopping : 0;
  if (staying <= min_threads_) {
    // Stop ticking until the next dispatch. Disarm before looking at the time
    // again, while dispatch records the time before it arms: a dispatch that
    // came meanwhile is then seen by one of the two, which arms once.
    idle_timer_armed_.store(false);
    if (last_activity_.load() != last && !idle_timer_armed_.exchange(true)) arm_idle_timer(idle_tick_);
    return;
  }
  if (staying > loop_->pending) stop_one_thread();
  arm_idle_timer(idle_tick_);
}

void ThreadPool::stop_one_thread() {
  stops_in_flight_.fetch_add(1);
  boost::asio::post(loop_->io, [this] {
    stops_in_flight_.fetch_sub(1);
    throw ThreadPoolThreadStop();
  });
}

}  // namespace Vantrel
