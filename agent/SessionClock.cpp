#include "agent/SessionClock.h"

#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace Vantrel {
namespace {

// The event loop's timer is made at the first wait: making one takes a lock
// that every worker shares, and most sessions never wait.
class SteadySessionTimer : public SessionTimer {
 public:
  explicit SteadySessionTimer(boost::asio::io_context& loop) : loop_(loop) {}

  void async_wait(std::chrono::steady_clock::duration after, Handler handler) override {
    if (!timer_) timer_.emplace(loop_);
    timer_->expires_after(after);  // cancels a pending wait
    timer_->async_wait([handler = std::move(handler)](const boost::system::error_code& error) { handler(!error); });
  }
  void cancel() override {
    if (timer_) timer_->cancel();
  }

 private:
  boost::asio::io_context& loop_;
  std::optional<boost::asio::steady_timer> timer_;
};

class SteadySessionClock : public SessionClock {
 public:
  std::unique_ptr<SessionTimer> make_timer(boost::asio::io_context& loop) override {
    return std::make_unique<SteadySessionTimer>(loop);
  }
};

}  // namespace

std::shared_ptr<SessionClock> SessionClock::steady() { return std::make_shared<SteadySessionClock>(); }

}  // namespace Vantrel
