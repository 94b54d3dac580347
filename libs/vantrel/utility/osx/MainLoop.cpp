/*
 * Hands tasks from posting threads to the one in run() through a queue and a stop flag, both
 * guarded by one mutex.
 */
#include "vantrel/utility/osx/MainLoop.h"

#include <stdexcept>

namespace Vantrel {

MainLoop& MainLoop::main() {
  static MainLoop* loop = new MainLoop();  // never destroyed: posts may come during exit
  return *loop;
}

void MainLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mutex_);
      while (!stop_requested_ && tasks_.empty()) wake_.wait(lock.native());
      // Tested before the queue is touched, so a stop wins over waiting tasks.
      if (stop_requested_) {
        stop_requested_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The lock is released by now, so a task may itself call post() or stop() without deadlock.
    task();
  }
}

void MainLoop::stop() {
  {
    MutexLock lock(mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
}

void MainLoop::post(std::function<void()> task) {
  if (!task) throw std::invalid_argument("MainLoop::post: empty task");
  {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

}  // namespace Vantrel
