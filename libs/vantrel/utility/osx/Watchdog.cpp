/*
 * Logs an error for each watched key whose deadline passes before it is unwatched. Public calls
 * post their work to an event loop run by one thread, so the deadlines are changed only there and
 * need no lock. Every change leads to a scan that reports what is overdue and sets a single timer
 * for the nearest remaining deadline. Stopping releases the work guard, after which the loop ends
 * once no deadline is armed.
 */
#include "vantrel/utility/osx/Watchdog.h"

#include <sstream>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "vantrel/diagnostic/Logger.h"

namespace {

constexpr std::string_view kWatchdogCategory = "M.Watchdog";
constexpr auto kStopWait = std::chrono::seconds(5);

}  // namespace

// io comes first because work and wake are built from it and must be destroyed before it.
struct Watchdog::Loop {
  boost::asio::io_context io;
  // Made before the thread, so the loop never finds itself idle.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  boost::asio::steady_timer wake{io};
};

// An empty clock falls back to steady_clock. The thread starts in the body, once loop_ exists, and
// fulfils ended_ last, which gives stop() something to wait on with a time limit.
Watchdog::Watchdog(Clock now)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      loop_(std::make_unique<Loop>()) {
  thread_ = boost::thread([this] {
    run();
    ended_.set_value();
  });
}

Watchdog::~Watchdog() {
  if (!stop() && thread_.joinable()) {
    // Watches still armed (or a report being written): drop them.
    loop_->io.stop();
    thread_.join();
  }
}

Watchdog& Watchdog::instance() {
  // Deliberately never destroyed: see the header.
  static Watchdog* const dog = new Watchdog();
  return *dog;
}

void Watchdog::watch(boost::thread::id key, uint64_t milliseconds) {
  boost::asio::post(loop_->io, [this, key, milliseconds] { do_watch(key, milliseconds); });
}

void Watchdog::unwatch(boost::thread::id key) {
  boost::asio::post(loop_->io, [this, key] { do_unwatch(key); });
}

// An armed watch keeps the loop running: with one due in 3 s this returns true after about 3 s,
// with one due in 60 s it gives up after 5 s and returns false, the thread still running. Also
// false once the thread has been joined.
bool Watchdog::stop() {
  loop_->work.reset();
  if (!thread_.joinable()) return false;
  if (ended_future_.wait_for(kStopWait) != std::future_status::ready) return false;
  thread_.join();
  return true;
}

// Blocks until the loop has run a check, so it must not be called on the loop's own thread. The
// wait also keeps `done` alive for the handler.
void Watchdog::recheck() {
  std::promise<void> done;
  boost::asio::post(loop_->io, [this, &done] {
    check();
    done.set_value();
  });
  done.get_future().wait();
}

void Watchdog::run() {
  try {
    loop_->io.run();
  } catch (const std::exception& error) {
    Log::log_printf(Log::Error, kWatchdogCategory, "Watchdog loop ended: %s", error.what());
  }
}

void Watchdog::do_watch(boost::thread::id key, uint64_t milliseconds) {
  // Zero sets no deadline and leaves an existing one for the key unchanged.
  if (milliseconds == 0) return;
  const TimePoint now = now_();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max() - now);
  // Clamped, since adding more than room would overflow the time point.
  const TimePoint due = milliseconds >= static_cast<uint64_t>(room.count())
                            ? TimePoint::max()
                            : now + std::chrono::milliseconds(milliseconds);
  watches_[key] = due;
  check();
}

void Watchdog::do_unwatch(boost::thread::id key) {
  if (watches_.erase(key) != 0) check();
}

void Watchdog::on_timeout(boost::thread::id key) {
  std::ostringstream text;
  text << key;
  Log::log_printf(Log::Error, kWatchdogCategory,
                  "Task with key %s has failed to complete in time, it may be deadlocked", text.str().c_str());
}

void Watchdog::check() {
  const TimePoint now = now_();
  std::optional<TimePoint> next;
  for (auto& [key, due] : watches_) {
    if (!due) continue;
    if (*due <= now) {
      due.reset();  // stays until unwatched or watched again
      on_timeout(key);
    } else if (!next || *due < *next) {
      next = due;
    }
  }
  if (!next) {
    loop_->wake.cancel();  // no armed watch: nothing keeps a stopping loop alive
    return;
  }
  // Setting a new expiry cancels the previous wait, whose handler then gets an error and does
  // nothing. At time 10 s with deadlines 9, 12 and 15 s, the first is reported and the timer set
  // for 2 s.
  loop_->wake.expires_after(*next - now);
  loop_->wake.async_wait([this](const boost::system::error_code& error) {
    if (!error) check();
  });
}
