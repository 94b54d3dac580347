#pragma once
// A client session's queue of notifications. Producers (fetch completions,
// platform clients, the throughput report) push texts; the client collects
// them with get_notifications, acknowledging what it has seen by id and
// optionally waiting for something new.
//
// Owned by its session through a shared_ptr, which should be the only lasting
// reference: waiting collectors hold weak references, so when the session
// lets go of the queue their replies are destroyed without being called.
// All methods may be called from any thread. The queue mutex is a leaf among
// our locks: under it a waiting collector's timer is made, armed and
// cancelled, which takes only the clock's and asio's own locks. Reply
// callbacks are never called while it is held.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/SessionClock.h"
#include "base/Mutex.h"

namespace Vantrel {

struct NotificationEntry {
  std::string id;    // decimal text of the counter at the push
  std::string text;  // opaque to the queue
};

// Bounds on what one client can make the agent hold and send at once.
struct NotificationQueueBounds {
  // Queued entries and their text bytes, far above what a polling client
  // leaves behind; past either the oldest entries are dropped (logged
  // once per queue).
  std::size_t max_entries = 10000;
  std::size_t max_bytes = 64 * 1024 * 1024;
  // Text bytes of one reply (at least one entry is always returned); the
  // rest stays queued for the next collect.
  std::size_t max_reply_bytes = 1024 * 1024;
};

class NotificationQueue : public std::enable_shared_from_this<NotificationQueue> {
 public:
  // The reply list: empty when there is nothing new, else element 0 is the id
  // of the newest entry returned and elements 1..n the texts, oldest first
  // (all queued entries unless the reply's byte bound cut them short).
  using Reply = std::function<void(std::vector<std::string>)>;

  // One collector waiting for a push or its timer.
  struct WaitingHandler {
    WaitingHandler(std::unique_ptr<SessionTimer> wait_timer, std::string ack, Reply on_reply)
        : timer(std::move(wait_timer)), ack_id(std::move(ack)), reply(std::move(on_reply)) {}
    const std::unique_ptr<SessionTimer> timer;  // touched only under the queue mutex
    const std::string ack_id;
    Reply reply;
  };

  using Bounds = NotificationQueueBounds;

  // `io` runs the waiters' timers, which `clock` makes, and must outlive the
  // queue. `first_id` is the counter's start value (0 for every session;
  // other values for tests).
  static std::shared_ptr<NotificationQueue> create(boost::asio::io_context& io, std::int32_t first_id = 0,
                                                   Bounds bounds = Bounds{},
                                                   std::shared_ptr<SessionClock> clock = SessionClock::steady());

  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // Appends `text` under the next id and wakes every waiting collector.
  void push_notification(std::string text);

  // Drops the entries up to and including `ack_id` (none when it is not
  // queued) and replies with what follows. With nothing to return and a
  // non-zero `wait_ms`, waits up to that many milliseconds for a push.
  // `reply` is called exactly once while the queue lives: on this thread when
  // answered at once, else on a thread running the io_context. Never throws
  // on client input.
  void get_notifications(std::uint32_t wait_ms, const std::string& ack_id, Reply reply);

  // Whether a collector is waiting right now. A waiting collector counts as
  // client activity: its wait may be longer than the session's idle timeout,
  // and an idle expiry that finds one should re-arm instead of ending the
  // session. (The session restarts its idle timer itself before each
  // get_notifications.)
  bool has_waiting_collector() const;

  // Number of queued entries.
  std::size_t size() const;

 private:
  NotificationQueue(boost::asio::io_context& io, std::int32_t first_id, Bounds bounds,
                    std::shared_ptr<SessionClock> clock);

  std::vector<std::string> collect_notifications(const std::string& ack_id) REQUIRES(mutex_);

  static void on_waiter_done(const std::weak_ptr<NotificationQueue>& queue,
                             const std::weak_ptr<WaitingHandler>& handler);

  boost::asio::io_context& io_;
  const std::shared_ptr<SessionClock> clock_;
  mutable Mutex mutex_;  // a leaf in the lock order
  std::deque<NotificationEntry> notifications_ GUARDED_BY(mutex_);
  std::size_t queued_bytes_ GUARDED_BY(mutex_) = 0;  // text bytes of notifications_
  bool dropped_ GUARDED_BY(mutex_) = false;          // entries were dropped (logged once)
  const Bounds bounds_;
  std::atomic<std::int32_t> notification_counter_;
  std::set<std::shared_ptr<WaitingHandler>> waiting_handlers_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel
