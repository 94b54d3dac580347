#pragma once
// A queue of power-status events that an EventHub appends to, oldest first.
// The owner adds it to a hub and removes it again before destroying it.
//
// All methods may be called from any thread.
#include <mutex>
#include <utility>
#include <vector>

#include "vantrel/utility/osx/PowerSourceStatus.h"

namespace Vantrel {

class EventQueue {
 public:
  void append(const PowerStatusChangedEvent& event) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    events_.push_back(event);
  }
  // The queued events, oldest first; the queue is empty afterwards.
  std::vector<PowerStatusChangedEvent> take() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::exchange(events_, {});
  }
  size_t size() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return events_.size();
  }

 private:
  mutable std::recursive_mutex mutex_;  // guards events_; last in the hub's lock order
  std::vector<PowerStatusChangedEvent> events_;
};

}  // namespace Vantrel
