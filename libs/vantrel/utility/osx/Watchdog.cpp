#include "vantrel/utility/osx/Watchdog.h"

#include <sstream>
#include <string>

#include <boost/asio/post.hpp>

#include "vantrel/diagnostic/Logger.h"

namespace {

const std::string kCategory = "M.Watchdog";
constexpr auto kStopWait = std::chrono::seconds(5);

}  // namespace

Watchdog::Watchdog(Clock now) : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {
  // The guard exists before the thread, so the loop never finds itself idle.
  work_.emplace(boost::asio::make_work_guard(loop_));
  thread_ = boost::thread([this] {
    run();
    ended_.set_value();
  });
}

Watchdog::~Watchdog() {
  if (!stop() && thread_.joinable()) {
    // Watches still armed (or a report being written): drop them.
    loop_.stop();
    thread_.join();
  }
}

Watchdog& Watchdog::instance() {
  // Deliberately never destroyed: see the header.
  static Watchdog* const dog = new Watchdog();
  return *dog;
}

void Watchdog::watch(boost::thread::id key, uint64_t milliseconds) {
  boost::asio::post(loop_, [this, key, milliseconds] { do_watch(key, milliseconds); });
}

void Watchdog::unwatch(boost::thread::id key) {
  boost::asio::post(loop_, [this, key] { do_unwatch(key); });
}

bool Watchdog::stop() {
  work_.reset();
  if (!thread_.joinable()) return false;
  if (ended_future_.wait_for(kStopWait) != std::future_status::ready) return false;
  thread_.join();
  return true;
}

void Watchdog::recheck() {
  std::promise<void> done;
  boost::asio::post(loop_, [this, &done] {
    check();
    done.set_value();
  });
  done.get_future().wait();
}

void Watchdog::run() {
  try {
    loop_.run();
  } catch (const std::exception& error) {
    Log::log_printf(Log::Error, kCategory, "Watchdog loop ended: %s", error.what());
  }
}

void Watchdog::do_watch(boost::thread::id key, uint64_t milliseconds) {
  if (milliseconds == 0) return;
  const TimePoint now = now_();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max() - now);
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
  Log::log_printf(Log::Error, kCategory, "Task with key %s has failed to complete in time, it may be deadlocked",
                  text.str().c_str());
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
    wake_.cancel();  // no armed watch: nothing keeps a stopping loop alive
    return;
  }
  wake_.expires_after(*next - now);
  wake_.async_wait([this](const boost::system::error_code& error) {
    if (!error) check();
  });
}
