#pragma once
// Accepts client connections on one listening Unix-domain descriptor and makes
// a LaunchSocketSession for each, carrying the peer's credentials. It also
// owns the idle timer that lets the agent end itself: when no connection has
// been accepted for `timeout`, the acceptor closes and calls on_timeout.
// Its sessions share one LaunchSocketTurns for the later messages of
// pipelined reads. The event loop only tells when connections wait; the
// worker it wakes arms the next wait, then accepts them itself as bare
// descriptors, a few at a time, handing the rest on to another round of the
// loop. A session registers its descriptor with the loop only if it waits.
//
// Owned by the program (one per listening descriptor). All methods may be
// called from any thread. Completions run on the event loop's threads and
// refer to the acceptor's state weakly, so destroying the acceptor while an
// accept or a timer wait is outstanding is safe.
#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "agent/LaunchSocketSession.h"

namespace Vantrel {

class LaunchSocketAcceptor {
 public:
  using NewSessionCallback = boost::function<void(std::shared_ptr<LaunchSocketSession>)>;

  // Starts accepting on `descriptor` at once and arms the idle timer. The
  // acceptor works on its own duplicate of the descriptor; the caller keeps
  // (and closes) the original. A `timeout` that is not positive never arms
  // the idle timer. `limits` are given to every session.
  // Throws std::runtime_error "Invalid file descriptor for launch socket." for
  // descriptor -1.
  LaunchSocketAcceptor(boost::asio::io_context& io_context, int descriptor,
                       NewSessionCallback new_session_callback, std::function<void()> on_timeout,
                       std::chrono::milliseconds timeout,
                       LaunchSocketSession::Limits limits = LaunchSocketSession::Limits{});
  // Cancels the idle timer and closes the listening socket.
  ~LaunchSocketAcceptor();

  LaunchSocketAcceptor(const LaunchSocketAcceptor&) = delete;
  LaunchSocketAcceptor& operator=(const LaunchSocketAcceptor&) = delete;

  // Re-arms the idle timer for the full timeout from now; while asleep it only
  // cancels the timer.
  void restart_idle_timer();

  // System sleep (true) and wake (false): records the state, then
  // restart_idle_timer. Wake re-arms even a closed acceptor, whose expiry then
  // only calls on_timeout again.
  void set_asleep(bool asleep);

  // Cancels the idle timer and closes the listening socket; nothing more is
  // accepted (with Limits::stop_listening_on_close, connects through the
  // caller's descriptor are refused from now on). on_timeout is not called.
  void close();

  // Whether the listening socket is still open.
  bool is_open() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace Vantrel
