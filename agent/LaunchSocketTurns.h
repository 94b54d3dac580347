#pragma once
// The later messages of pipelined reads, served in turns: one message a turn,
// round robin over users and, within a user, over their connections. One
// turn runs at a time, and a worker serves at most a few in a row before it
// goes back to the event loop's queue, so pipelining clients together hold at
// most one worker and stand at most a few turns ahead of any other client's
// first message, however many messages they send; each user, and each of a
// user's connections, gets an even share of the turns.
//
// Owned by the acceptor; sessions refer to it weakly, and a turn in flight
// keeps it. All methods may be called from any thread.
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "base/Mutex.h"

namespace Vantrel {

class LaunchSocketSession;

class LaunchSocketTurns : public std::enable_shared_from_this<LaunchSocketTurns> {
 public:
  explicit LaunchSocketTurns(boost::asio::io_context::executor_type executor) : executor_(executor) {}

  LaunchSocketTurns(const LaunchSocketTurns&) = delete;
  LaunchSocketTurns& operator=(const LaunchSocketTurns&) = delete;

  // Queues `session`, which has a message waiting, behind the others of its
  // user. REQUIRES: owned by a std::shared_ptr.
  void wait_turn(std::shared_ptr<LaunchSocketSession> session);

  // Called by the session after its turn, on its strand: `more` when it still
  // has messages waiting.
  void turn_done(std::shared_ptr<LaunchSocketSession> session, bool more);

 private:
  // Queues `session`.
  void queue_locked(std::shared_ptr<LaunchSocketSession> session) REQUIRES(mutex_);
  void run_turn() EXCLUDES(mutex_);

  const boost::asio::io_context::executor_type executor_;
  Mutex mutex_;  // a leaf
  std::map<std::uint32_t, std::deque<std::shared_ptr<LaunchSocketSession>>> waiting_ GUARDED_BY(mutex_);
  std::deque<std::uint32_t> users_ GUARDED_BY(mutex_);  // the users in waiting_, next turn first
  bool running_ GUARDED_BY(mutex_) = false;             // a turn is queued or running
  bool turn_open_ GUARDED_BY(mutex_) = false;           // a session is serving its turn
  // run_turn returned while the open turn went on elsewhere: turn_done
  // queues the next.
  bool run_turn_returned_ GUARDED_BY(mutex_) = false;
};

}  // namespace Vantrel
