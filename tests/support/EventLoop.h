#pragma once
// The tests' one event-loop runner: an io_context run by `threads` threads
// (four by default, like the agent's workers). stop() ends it at once; the
// destructor lets the loop run out of work first (every service must be shut
// down or dropped before) and stops it only after a deadline. drain() is the
// way to check that nothing happened: it returns once nothing is left to run.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "tests/support/WaitUntil.h"

namespace VantrelTest {

class EventLoop {
 public:
  explicit EventLoop(int threads = 4) : work_(io.get_executor()) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { io.run(); });
      ids_.insert(threads_.back().get_id());
    }
  }
  ~EventLoop() {
    work_.reset();
    if (!wait_until([this] { return io.stopped(); }, std::chrono::seconds(5))) io.stop();
    join();
  }
  // Stops the loop without waiting for its work and joins its threads.
  void stop() {
    work_.reset();
    io.stop();
    join();
  }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Returns once every handler that is ready has run, and those they post in
  // turn: every loop thread is parked in a handler of its own (so none is
  // still inside an earlier one), then the calling thread runs what is queued
  // until nothing is, then the threads go on. Timers not yet due are not
  // waited for. False when a loop thread stayed busy past `timeout`.
  // REQUIRES: not called on a loop thread.
  bool drain(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    struct Barrier {
      std::mutex mutex;
      std::condition_variable changed;
      std::size_t parked = 0;
      bool released = false;
    };
    auto barrier = std::make_shared<Barrier>();
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      boost::asio::post(io, [barrier] {
        std::unique_lock<std::mutex> lock(barrier->mutex);
        ++barrier->parked;
        barrier->changed.notify_all();
        barrier->changed.wait(lock, [&] { return barrier->released; });
      });
    }
    bool parked = false;
    {
      std::unique_lock<std::mutex> lock(barrier->mutex);
      parked = barrier->changed.wait_for(lock, timeout, [&] { return barrier->parked == threads_.size(); });
    }
    // The threads go on even when a handler run here throws.
    struct Release {
      Barrier& barrier;
      ~Release() {
        {
          std::lock_guard<std::mutex> lock(barrier.mutex);
          barrier.released = true;
        }
        barrier.changed.notify_all();
      }
    } release{*barrier};
    if (parked) io.poll();
    return parked;
  }

  bool is_loop_thread(std::thread::id id) const { return ids_.count(id) > 0; }

  boost::asio::io_context io;

 private:
  void join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::set<std::thread::id> ids_;
};

}  // namespace VantrelTest
