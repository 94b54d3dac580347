#include "vantrel/utility/osx/ThreadJoiner.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <set>
#include <utility>

#include "base/Mutex.h"

namespace Vantrel::ThreadJoiner {
namespace {

struct Entry {
  std::thread thread;
  std::shared_ptr<const void> keep;
};

// Joins on the calling thread; the keep goes after the thread has ended.
void finish(Entry& entry) noexcept {
  try {
    if (entry.thread.joinable()) entry.thread.join();
  } catch (...) {
    // join() refuses only a thread that is not ours to join: leave it.
    entry.thread.detach();
  }
  entry.keep.reset();
}

void wait_at_exit();

class Joiner {
 public:
  // Never destroyed: handed threads and the exit wait may come during exit.
  static Joiner& instance() {
    static Joiner* const joiner = [] {
      auto* made = new Joiner;
      std::atexit(wait_at_exit);
      return made;
    }();
    return *joiner;
  }

  void hand_over(Entry entry) noexcept {
    const std::thread::id id = entry.thread.get_id();
    MutexLock lock(mutex_);
    try {
      const auto at = unjoined_.insert(id);
      try {
        queue_.push_back(std::move(entry));
      } catch (...) {
        unjoined_.erase(at);
        throw;
      }
    } catch (...) {
      // No room to queue it: join it here unless it is this thread, which
      // can only be left to end on its own.
      lock.unlock();
      if (entry.thread.get_id() == std::this_thread::get_id())
        entry.thread.detach();
      else
        finish(entry);
      return;
    }
    if (!started_) {
      try {
        thread_ = std::thread([this] { run(); });
        joiner_id_ = thread_.get_id();
        started_ = true;
      } catch (...) {
        // Tried again by the next call; the exit wait joins what is queued.
      }
    }
    lock.unlock();
    changed_.notify_all();
  }

  void wait_all() {
    const std::thread::id self = std::this_thread::get_id();
    MutexLock lock(mutex_);
    if (self == joiner_id_ || unjoined_.count(self) != 0) return;
    for (;;) {
      if (!started_ && !queue_.empty()) {
        Entry entry = take();
        const std::thread::id id = entry.thread.get_id();
        lock.unlock();
        finish(entry);
        lock.lock();
        joined(id);
        continue;
      }
      if (unjoined_.empty() && holds_ == 0) return;
      changed_.wait(lock.native());
    }
  }

  std::shared_ptr<const void> hold() noexcept {
    {
      MutexLock lock(mutex_);
      ++holds_;
    }
    try {
      return std::shared_ptr<const void>(this, [this](const void*) { release_hold(); });
    } catch (...) {
      return nullptr;  // the deleter has run on the failure: the hold is gone again
    }
  }

  std::size_t pending() {
    MutexLock lock(mutex_);
    return unjoined_.size() + holds_;
  }

 private:
  Joiner() = default;

  void release_hold() {
    {
      MutexLock lock(mutex_);
      --holds_;
    }
    changed_.notify_all();
  }

  void run() {
    MutexLock lock(mutex_);
    for (;;) {
      while (queue_.empty()) changed_.wait(lock.native());
      // Joined without the mutex: the keep may hand over another thread.
      Entry entry = take();
      const std::thread::id id = entry.thread.get_id();
      lock.unlock();
      finish(entry);
      lock.lock();
      joined(id);
    }
  }

  Entry take() REQUIRES(mutex_) {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    return entry;
  }

  void joined(std::thread::id id) REQUIRES(mutex_) {
    unjoined_.erase(unjoined_.find(id));
    changed_.notify_all();
  }

  Mutex mutex_;  // a leaf lock, never held while a thread is joined or a keep goes
  std::condition_variable changed_;  // with mutex_
  std::deque<Entry> queue_ GUARDED_BY(mutex_);
  std::multiset<std::thread::id> unjoined_ GUARDED_BY(mutex_);  // queued or being joined
  std::size_t holds_ GUARDED_BY(mutex_) = 0;
  bool started_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
  std::thread::id joiner_id_ GUARDED_BY(mutex_);
};

void wait_at_exit() { Joiner::instance().wait_all(); }

}  // namespace

void hand_over(std::thread thread, std::shared_ptr<const void> keep) noexcept {
  Joiner::instance().hand_over(Entry{std::move(thread), std::move(keep)});
}

std::shared_ptr<const void> hold_exit() noexcept { return Joiner::instance().hold(); }

void order_exit_wait() {
  Joiner::instance();
  std::atexit(wait_at_exit);
}

std::size_t pending() { return Joiner::instance().pending(); }

}  // namespace Vantrel::ThreadJoiner
