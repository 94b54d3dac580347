#pragma once
// Waiting for what the simulated SDK posts to its scheduler: the tests run it
// by hand, so each poll runs whatever is due first. And running a step that
// must not wait on a FIFO, so that the test ends even when it does.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ui/fake/ManualScheduler.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {

// Runs what is pending on `scheduler` until `done` holds or `timeout` passes;
// returns `done`'s last value.
inline bool run_until(Vantrel::Platform::ManualScheduler& scheduler, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return wait_until(
      [&] {
        scheduler.runPending();
        return done();
      },
      timeout);
}

// Runs `step` on this thread (the SDK's objects are the main thread's) and
// returns true when it never waited on the FIFO at `fifo`. When it is still
// running long after it should have ended, a watcher opens the FIFO for
// reading and writing at once, which lets an open of either end go on (a
// write then lands in the pipe), and this returns false once it ends; a read
// left waiting gets the end of the file a little later.
inline bool ran_without_waiting_on(const std::filesystem::path& fifo, const std::function<void()>& step) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false, released = false;
  std::thread watcher([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
    released = true;
    const int both = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    if (both >= 0) ::close(both);
  });
  step();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  watcher.join();
  return !released;
}

}  // namespace VantrelTest
