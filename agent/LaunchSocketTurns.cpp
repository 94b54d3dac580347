#include "agent/LaunchSocketTurns.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

#include <utility>

#include "agent/LaunchSocketSession.h"

namespace Vantrel {

void LaunchSocketTurns::wait_turn(std::shared_ptr<LaunchSocketSession> session) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_locked(std::move(session));
    if (running_) return;
    running_ = true;
  }
  boost::asio::post(executor_, [self = shared_from_this()] { self->run_turn(); });
}

void LaunchSocketTurns::turn_done(std::shared_ptr<LaunchSocketSession> session, bool more) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (more) queue_locked(std::move(session));
    if (users_.empty()) {
      running_ = false;
      return;
    }
  }
  // Queued, not run here: the turns of pipelining clients go behind whatever
  // else the workers have to do. Deferred, as the continuation of this turn,
  // it wakes no other worker.
  boost::asio::defer(executor_, [self = shared_from_this()] { self->run_turn(); });
}

void LaunchSocketTurns::queue_locked(std::shared_ptr<LaunchSocketSession> session) {
  const std::uint32_t uid = session->peer().uid;
  auto& queue = waiting_[uid];
  if (queue.empty()) users_.push_back(uid);
  queue.push_back(std::move(session));
}

void LaunchSocketTurns::run_turn() {
  std::shared_ptr<LaunchSocketSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
  }
  session->serve_turn(shared_from_this());
}

}  // namespace Vantrel
