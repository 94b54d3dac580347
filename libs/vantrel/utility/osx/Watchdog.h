#pragma once
// Reports work that takes too long. A caller arms a watch under a key (the id
// of the thread doing the work) before the work and removes it after; a watch
// that runs out first logs one ERROR line in category "M.Watchdog" naming the
// key as possibly deadlocked. The watchdog only reports: the work goes on.
//
// It runs its own event loop on a thread of its own, so a hung watched thread
// cannot hold the report back. Requests are carried out on that thread in the
// order they were made; the watches are touched only there.
//
// Thread safety: watch, unwatch and instance may be called from any thread;
// stop, recheck and the destructor from the owning thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>

#include <boost/thread/thread.hpp>

class Watchdog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Starts the watchdog thread. `now` reads the time the watches count
  // against (the steady clock when empty; tests drive their own and call
  // recheck after moving it). Throws boost::thread_resource_error when the
  // thread cannot be started.
  explicit Watchdog(Clock now = {});
  // Stops as stop() does; when the thread has not ended by then, armed
  // watches are dropped unreported and the thread is joined.
  ~Watchdog();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The process-wide watchdog, created on first use (concurrent first calls
  // create one; a creation that throws is tried again by the next call). It
  // is never destroyed, so threads still watching at exit never meet a
  // destroyed watchdog, and exit never waits for it.
  static Watchdog& instance();

  // Arms (or re-arms, restarting the countdown) the watch for `key`,
  // `milliseconds` from when the request is carried out. 0 arms nothing and
  // leaves an armed watch running. Returns at once.
  void watch(boost::thread::id key, uint64_t milliseconds);
  // Removes the watch for `key`, armed or expired, without logging.
  void unwatch(boost::thread::id key);

  // Lets the loop end once no watch is armed, and waits up to 5 s for the
  // thread; returns whether it ended (false when it was not running).
  bool stop();

  // Carries out every request made before it, re-reads the clock and reports
  // what is due, then returns. REQUIRES: stop has not been called.
  void recheck();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  void run();
  void do_watch(boost::thread::id key, uint64_t milliseconds);
  void do_unwatch(boost::thread::id key);
  void on_timeout(boost::thread::id key);
  // Reports the watches that are due and sets the wake-up for the next one.
  void check();

  Clock now_;
  // Deadline per key; empty once reported. Watchdog thread only.
  std::map<boost::thread::id, std::optional<TimePoint>> watches_;
  // The event loop, the guard that keeps it running while not stopping, and
  // the wake-up timer (armed while a watch is armed; watchdog thread only).
  // Owned here and destroyed after the thread is joined.
  struct Loop;
  const std::unique_ptr<Loop> loop_;
  std::promise<void> ended_;  // set by the thread as it ends; lets stop wait with a bound
  std::future<void> ended_future_ = ended_.get_future();
  boost::thread thread_;
};
