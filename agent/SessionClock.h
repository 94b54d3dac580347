#pragma once
// Time for a client session's timeouts: the idle expiry, the throughput tick
// and the waits of collectors. The agent uses the steady clock and the event
// loop's own timers (steady()); tests hand a session a manual clock instead,
// so that no test waits for real time to pass.
//
// A clock is shared by the sessions and queues it was handed to; it must stay
// alive as long as any timer it made. A clock's methods may be called from
// any thread.
#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace Vantrel {

// A one-shot timer whose completions always run on the event loop it was
// made for, never inside the call that ends the wait.
//
// Not thread-safe: its owner serialises the calls on one timer (the session
// under its timer lock, the queue under its own lock).
class SessionTimer {
 public:
  // `expired` is true when the time ran out, false when the wait was
  // cancelled, replaced by a new wait, or its timer destroyed. A completion
  // already queued as expired stays so: a cancel cannot take it back.
  using Handler = std::function<void(bool expired)>;

  virtual ~SessionTimer() = default;  // cancels a pending wait
  // Starts a wait of `after` (zero or less: due at once), cancelling the
  // pending one.
  virtual void async_wait(std::chrono::steady_clock::duration after, Handler handler) = 0;
  // Ends the pending wait, if any, with `expired` false.
  virtual void cancel() = 0;
};

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  // A timer whose completions run on `loop`. REQUIRES: `loop` outlives the timer.
  virtual std::unique_ptr<SessionTimer> make_timer(boost::asio::io_context& loop) = 0;

  // The steady clock, with the event loop's own timers.
  static std::shared_ptr<SessionClock> steady();
};

}  // namespace Vantrel
