#pragma once
// A session clock whose time moves only when the test says so. advance()
// moves it forward and posts every wait that fell due to its timer's event
// loop, earliest first; a cancelled, replaced or destroyed wait is posted at
// once with `expired` false, as the steady timers do, and a pending wait
// keeps its loop from running out of work as theirs does. A handler that starts a
// new wait counts from the clock's time when it runs. Pair it with
// EventLoop::drain() to know the posted handlers have run.
//
// All methods may be called from any thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "agent/SessionClock.h"

namespace VantrelTest {

class ManualSessionClock : public Vantrel::SessionClock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  std::unique_ptr<Vantrel::SessionTimer> make_timer(boost::asio::io_context& loop) override {
    return std::make_unique<Timer>(state_, loop);
  }

  void advance(Duration by) {
    std::vector<Wait> due;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->now += by;
      for (auto it = state_->waits.begin(); it != state_->waits.end();) {
        if (it->second.due > state_->now) {
          ++it;
          continue;
        }
        due.push_back(std::move(it->second));
        it = state_->waits.erase(it);
      }
    }
    std::stable_sort(due.begin(), due.end(), [](const Wait& a, const Wait& b) { return a.due < b.due; });
    for (Wait& wait : due) complete(std::move(wait), true);
  }

  // Waits armed and not yet due.
  std::size_t pending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->waits.size();
  }

 private:
  struct Wait {
    Duration due{};
    boost::asio::io_context* loop = nullptr;
    Vantrel::SessionTimer::Handler handler;
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::unique_ptr<WorkGuard> work;
  };
  struct State {
    mutable std::mutex mutex;  // guards the members below; a leaf
    Duration now{};
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Wait> waits;  // by timer id
  };

  static void complete(Wait wait, bool expired) {
    boost::asio::post(*wait.loop, [handler = std::move(wait.handler), expired] { handler(expired); });
  }

  class Timer : public Vantrel::SessionTimer {
   public:
    Timer(std::shared_ptr<State> state, boost::asio::io_context& loop) : state_(std::move(state)), loop_(loop) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      id_ = state_->next_id++;
    }
    ~Timer() override { cancel(); }

    void async_wait(Duration after, Handler handler) override {
      cancel();
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->waits[id_] = Wait{state_->now + after, &loop_, std::move(handler),
                                 std::make_unique<Wait::WorkGuard>(loop_.get_executor())};
    }
    void cancel() override {
      Wait taken;
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const auto it = state_->waits.find(id_);
        if (it == state_->waits.end()) return;
        taken = std::move(it->second);
        state_->waits.erase(it);
      }
      complete(std::move(taken), false);
    }

   private:
    std::shared_ptr<State> state_;
    boost::asio::io_context& loop_;
    std::uint64_t id_ = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace VantrelTest
