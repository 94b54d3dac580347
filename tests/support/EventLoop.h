#pragma once
// The tests' one event-loop runner: an io_context run by `threads` threads
// (four by default, like the agent's workers). stop() ends it at once; the
// destructor lets the loop run out of work first (every service must be shut
// down or dropped before) and stops it only after a deadline.
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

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
