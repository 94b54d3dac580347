/*
 * Keeps callback subscriptions and event queues in two maps keyed by event type, each under its
 * own lock, and fans a published event out to both. publish() first posts the matching callbacks
 * to the worker pool and then appends to the queues, holding reader locks, so several publishers
 * can run side by side.
 */
#include "vantrel/utility/osx/EventHub.h"

#include <stdexcept>

#include "vantrel/utility/osx/WorkerPool.h"

namespace Vantrel {
namespace {

// A function rather than a namespace-scope object: nothing runs at start-up.
std::type_index power_event() { return typeid(PowerStatusChangedEvent); }

}  // namespace

EventHub::CallbackHolder EventHub::subscribe(int32_t filter, PowerCallback callback, std::weak_ptr<const void> owner) {
  if (!callback) throw std::invalid_argument("EventHub::subscribe: empty callback");
  auto holder = std::make_shared<PowerCallback>(std::move(callback));
  // The writer lock is needed because the lookup below inserts an entry when this is the first
  // subscription.
  WriterLock map_lock(callbacks_mutex_);
  auto& list = callbacks_[power_event()];
  if (!list) list = std::make_unique<CallbackList>();
  WriterLock list_lock(list->mutex);
  list->subscriptions.emplace(filter, Subscription{holder, std::move(owner)});
  return holder;
}

void EventHub::unsubscribe(const CallbackHolder& holder) {
  // A reader lock is enough here: only the list's contents change, under the list's own writer
  // lock. An emptied list stays in the map.
  ReaderLock map_lock(callbacks_mutex_);
  auto it = callbacks_.find(power_event());
  if (it == callbacks_.end()) return;
  WriterLock list_lock(it->second->mutex);
  auto& subscriptions = it->second->subscriptions;
  for (auto entry = subscriptions.begin(); entry != subscriptions.end();) {
    // The holder does not tell its filter, so the whole list is scanned. erase() returns the next
    // entry, which keeps the iteration valid.
    entry = entry->second.callback == holder ? subscriptions.erase(entry) : std::next(entry);
  }
}

void EventHub::add_queue(EventQueue* queue) {
  WriterLock lock(queues_mutex_);
  queues_[power_event()].insert(queue);
}

void EventHub::remove_queue(EventQueue* queue) {
  WriterLock lock(queues_mutex_);
  auto it = queues_.find(power_event());
  if (it != queues_.end()) it->second.erase(queue);
}

void EventHub::publish(const PowerStatusChangedEvent& event) {
  ReaderLock map_lock(callbacks_mutex_);
  auto list = callbacks_.find(power_event());
  if (list != callbacks_.end()) {
    ReaderLock list_lock(list->second->mutex);
    for (const auto& [filter, subscription] : list->second->subscriptions) {
      // With an AC status of 1, filters 0 and 1 match and filter 2 is skipped. An event with
      // status 0 reaches only subscribers with filter 0.
      if (filter != 0 && filter != event.ac_status) continue;
      // The job carries its own copies of the callback and the event, so it needs neither the
      // hub's locks nor the publisher's event object when it runs.
      PowerCallback callback = *subscription.callback;
      get_worker_pool<GenericWorker>().post(
          [callback = std::move(callback), event] { callback(event.ac_status, event.battery_status, event.capacity); },
          subscription.callback, subscription.owner);
    }
  }
  ReaderLock queue_lock(queues_mutex_);
  auto queues = queues_.find(power_event());
  if (queues == queues_.end()) return;
  // The set holds plain pointers. The reader lock is kept during the appends, so remove_queue(),
  // which needs the writer lock, cannot return while one is going on, and the owner may destroy
  // the queue after that.
  for (EventQueue* queue : queues->second) queue->append(event);
}

}  // namespace Vantrel
