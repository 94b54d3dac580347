#pragma once
// A queue of power-status events that an EventHub appends to, oldest first.
// The owner adds it to a hub and removes it again before destroying it.
//
// All methods may be called from any thread.
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "vantrel/utility/osx/PowerSourceStatus.h"

namespace Vantrel {

class EventQueue {
 public:
  void append(const PowerStatusChangedEvent& event) {
    MutexLock lock(mutex_);
    events_.push_back(event);
  }
  // The queued events, oldest first; the queue is empty afterwards.
  std::vector<PowerStatusChangedEvent> take() {
    MutexLock lock(mutex_);
    return std::exchange(events_, {});
  }
  size_t size() const {
    MutexLock lock(mutex_);
    return events_.size();
  }

 private:
  mutable Mutex mutex_;  // last in the hub's lock order
  std::vector<PowerStatusChangedEvent> events_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel
