#pragma once
// Watches the machine's power sources on a thread of its own and publishes a
// PowerStatusChangedEvent to its hub each time the status changes (the first
// reading after start only sets the baseline). Without a hub it reads
// nothing and publishes nothing.
//
// start, stop and destruction are called from one controlling thread.
#include <chrono>
#include <condition_variable>
#include <memory>

#include <boost/thread/thread.hpp>

#include "platform/power/PowerSources.h"
#include "base/Mutex.h"
#include "vantrel/utility/osx/EventHub.h"

namespace Vantrel {

class MessageDispatcher {
 public:
  // How often the sources are read; the host gives no change notices.
  static constexpr std::chrono::milliseconds kPollInterval{1000};

  // No hub: publishes nothing.
  MessageDispatcher();
  MessageDispatcher(std::shared_ptr<EventHub> hub, std::shared_ptr<Platform::PowerSources> sources,
                    std::chrono::milliseconds poll_interval = kPollInterval);
  // Stops the thread when it runs.
  ~MessageDispatcher();

  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  // Starts the watching thread. Throws boost::thread_resource_error when it
  // cannot be created. REQUIRES: not running (new, or stopped).
  void start();
  // Ends the thread promptly and joins it; start may be called again.
  // Returns at once when not running.
  void stop();

 private:
  void run();
  void on_power_source_changed(const PowerStatusChangedEvent& event);
  // Waits one poll interval; false once a stop is requested.
  bool wait_next_poll() EXCLUDES(mutex_);

  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<Platform::PowerSources> sources_;
  const std::chrono::milliseconds poll_interval_;
  Mutex mutex_;  // a leaf
  std::condition_variable wake_;
  bool stop_requested_ GUARDED_BY(mutex_) = false;
  boost::thread thread_;
};

}  // namespace Vantrel
