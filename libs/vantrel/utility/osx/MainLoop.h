#pragma once
// The main thread's run loop: a queue of tasks that run() works through on
// the thread that calls it until stop() is called. Power notices reach the
// agent through it; the agent's and the bridge's main park in
// MainLoop::main().run().
//
// All methods may be called from any thread. run() is called by one thread at
// a time.
#include <condition_variable>
#include <deque>
#include <functional>

#include "base/Mutex.h"

namespace Vantrel {

class MainLoop {
 public:
  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process-wide loop that main() runs.
  static MainLoop& main();

  // Runs posted tasks, in order, until stop(). A stop() that came before
  // run() makes it return at once; each stop() ends one run(). Tasks still
  // queued stay for the next run(). A task that throws ends run() with
  // that exception.
  void run() EXCLUDES(mutex_);

  // Ends the current or the next run() after the task now running.
  void stop() EXCLUDES(mutex_);

  // Queues `task` to run on the thread in run(). REQUIRES: `task` is not empty.
  void post(std::function<void()> task) EXCLUDES(mutex_);

 private:
  Mutex mutex_;  // a leaf lock (tasks run without it)
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stop_requested_ GUARDED_BY(mutex_) = false;
};

}  // namespace Vantrel
