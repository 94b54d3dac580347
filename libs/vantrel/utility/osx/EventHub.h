#pragma once
// Hands events to callback subscriptions and event queues. Each matching
// callback runs later as a job on the GenericWorker pool, under the
// watchdog, and only if its owner still exists then; queues get the event
// appended on the publishing thread.
//
// Owned through a shared pointer (a MessageDispatcher holds one). All methods
// may be called from any thread. Lock order: callback map, a callback list,
// queue map, a queue; callbacks never run under any of them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <typeindex>

#include "base/Mutex.h"
#include "vantrel/utility/osx/EventQueue.h"
#include "vantrel/utility/osx/PowerSourceStatus.h"

namespace Vantrel {

class EventHub {
 public:
  using PowerCallback = std::function<void(PowerACStatus, BatteryStatus, int)>;
  using CallbackHolder = std::shared_ptr<PowerCallback>;

  EventHub() = default;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Subscribes `callback` for power-status events: filter 0 receives every
  // event, any other filter only events whose AC status equals it. Returns
  // the subscription's holder, the key for unsubscribe. Deliveries stop once
  // `owner` has expired. REQUIRES: `callback` is not empty.
  CallbackHolder subscribe(int32_t filter, PowerCallback callback, std::weak_ptr<const void> owner);
  // Ends the subscription; queued deliveries of it are skipped.
  void unsubscribe(const CallbackHolder& holder);

  // REQUIRES: `queue` stays alive until removed.
  void add_queue(EventQueue* queue);
  void remove_queue(EventQueue* queue);

  // Posts a job per matching subscription, then appends the event to every
  // queue. With no subscription nor queue nothing happens, and no worker
  // pool is created.
  void publish(const PowerStatusChangedEvent& event);

 private:
  struct Subscription {
    CallbackHolder callback;
    std::weak_ptr<const void> owner;
  };
  struct CallbackList {
    SharedMutex mutex;  // taken after callbacks_mutex_
    std::multimap<int32_t, Subscription> subscriptions GUARDED_BY(mutex);  // in filter order
  };

  // Guards the map, not the lists' contents; first in the lock order.
  SharedMutex callbacks_mutex_ ACQUIRED_BEFORE(queues_mutex_);
  std::map<std::type_index, std::unique_ptr<CallbackList>> callbacks_ GUARDED_BY(callbacks_mutex_);
  SharedMutex queues_mutex_;  // guards queues_ and the sets in it
  std::map<std::type_index, std::set<EventQueue*>> queues_ GUARDED_BY(queues_mutex_);
};

}  // namespace Vantrel
