#include "agent/LaunchSocketTurns.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

#include <utility>

#include "agent/LaunchSocketSession.h"

namespace Vantrel {

namespace {
// Turns one worker serves before it goes back to the event loop's queue.
constexpr int kTurnsInARow = 8;
}  // namespace

void LaunchSocketTurns::wait_turn(std::shared_ptr<LaunchSocketSession> session) {
  {
    MutexLock lock(mutex_);
    queue_locked(std::move(session));
    if (running_) return;
    running_ = true;
  }
  boost::asio::post(executor_, [self = shared_from_this()] { self->run_turn(); });
}

void LaunchSocketTurns::turn_done(std::shared_ptr<LaunchSocketSession> session, bool more) {
  {
    MutexLock lock(mutex_);
    if (more) queue_locked(std::move(session));
    turn_open_ = false;
    // Ended within run_turn: its loop goes on with the next turn.
    if (!run_turn_returned_) return;
    run_turn_returned_ = false;
    if (users_.empty()) {
      running_ = false;
      return;
    }
  }
  // Queued, not run here: the turns of pipelining clients go behind whatever
  // else the workers have to do.
  boost::asio::post(executor_, [self = shared_from_this()] { self->run_turn(); });
}

void LaunchSocketTurns::queue_locked(std::shared_ptr<LaunchSocketSession> session) {
  const std::uint32_t uid = session->peer().uid;
  auto& queue = waiting_[uid];
  if (queue.empty()) users_.push_back(uid);
  queue.push_back(std::move(session));
}

void LaunchSocketTurns::run_turn() {
  // A few turns in a row, each served on this worker when its connection is
  // free, spare a round of the event loop per message; then the worker goes
  // back to the queue, behind whatever else waits.
  for (int turn = 0; turn < kTurnsInARow; ++turn) {
    std::shared_ptr<LaunchSocketSession> session;
    {
      MutexLock lock(mutex_);
      if (users_.empty()) {
        running_ = false;
        return;
      }
      const std::uint32_t uid = users_.front();
      users_.pop_front();
      auto found = waiting_.find(uid);
      session = std::move(found->second.front());
      found->second.pop_front();
      if (found->second.empty()) {
        waiting_.erase(found);
      } else {
        users_.push_back(uid);
      }
      turn_open_ = true;
    }
    try {
      session->serve_turn(shared_from_this());
    } catch (...) {
      // The turns go on, on another round, whatever became of this one.
      boost::asio::post(executor_, [self = shared_from_this()] { self->run_turn(); });
      throw;
    }
    MutexLock lock(mutex_);
    if (turn_open_) {
      // The connection's strand was busy: the turn ends there, and turn_done
      // queues the next.
      run_turn_returned_ = true;
      return;
    }
  }
  // Deferred, as the continuation of these turns, it wakes no other worker.
  boost::asio::defer(executor_, [self = shared_from_this()] { self->run_turn(); });
}

}  // namespace Vantrel
