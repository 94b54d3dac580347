/*
 * Polls the power sources on its own thread, turns each reading into an event through power_status
 * and publishes it when it differs from the previous reading. start() and stop() steer the thread
 * through a flag under the mutex, and the condition variable cuts the wait between polls short.
 */
#include "vantrel/utility/osx/MessageDispatcher.h"

#include <exception>

#include "platform/env/Env.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

MessageDispatcher::MessageDispatcher() : MessageDispatcher(nullptr, Platform::Env::current().power_sources()) {}

MessageDispatcher::MessageDispatcher(std::shared_ptr<EventHub> hub, std::shared_ptr<Platform::PowerSources> sources,
                                     std::chrono::milliseconds poll_interval)
    : hub_(std::move(hub)), sources_(std::move(sources)), poll_interval_(poll_interval) {}

MessageDispatcher::~MessageDispatcher() {
  if (thread_.joinable()) stop();
}

void MessageDispatcher::start() {
  {
    MutexLock lock(mutex_);
    // An earlier stop() leaves the flag set; uncleared, it would end the new thread after its
    // first pass.
    stop_requested_ = false;
  }
  thread_ = boost::thread([this] { run(); });
}

void MessageDispatcher::stop() {
  if (!thread_.joinable()) return;
  {
    // Under the mutex, so a thread that has not reached its wait yet still sees it.
    MutexLock lock(mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool MessageDispatcher::wait_next_poll() {
  MutexLock lock(mutex_);
  // Fixed before the loop, so that a spurious wakeup does not lengthen the interval.
  const auto deadline = std::chrono::steady_clock::now() + poll_interval_;
  while (!stop_requested_) {
    if (wake_.wait_until(lock.native(), deadline) == std::cv_status::timeout) return !stop_requested_;
  }
  return false;
}

void MessageDispatcher::run() {
  try {
    std::optional<PowerStatusChangedEvent> last;
    do {
      // In a do-while, continue goes to the condition, so the thread still waits between passes
      // and can be stopped.
      if (!hub_) continue;  // nothing to tell: not even read
      const PowerStatusChangedEvent event = power_status(sources_->copy_info());
      if (last && *last != event) on_power_source_changed(event);
      last = event;
    } while (wait_next_poll());
  } catch (const std::exception& error) {
    Log::log_printf(Log::Error, "M.MessageDispatcher", "Power-source watch ended: %s", error.what());
  }
}

void MessageDispatcher::on_power_source_changed(const PowerStatusChangedEvent& event) {
  const std::shared_ptr<EventHub> hub = hub_;
  if (hub) hub->publish(event);
}

}  // namespace Vantrel
