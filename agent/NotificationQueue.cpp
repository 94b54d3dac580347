#include "agent/NotificationQueue.h"

#include <chrono>
#include <utility>

#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

std::shared_ptr<NotificationQueue> NotificationQueue::create(boost::asio::io_context& io, std::int32_t first_id,
                                                             Bounds bounds, std::shared_ptr<SessionClock> clock) {
  return std::shared_ptr<NotificationQueue>(new NotificationQueue(io, first_id, bounds, std::move(clock)));
}

NotificationQueue::NotificationQueue(boost::asio::io_context& io, std::int32_t first_id, Bounds bounds,
                                     std::shared_ptr<SessionClock> clock)
    : io_(io), clock_(std::move(clock)), bounds_(bounds), notification_counter_(first_id) {}

void NotificationQueue::push_notification(std::string text) {
  bool first_drop = false;
  {
    MutexLock lock(mutex_);
    // Atomic integer arithmetic wraps, so ids go on from 2147483647 to
    // -2147483648 instead of overflowing.
    const std::int32_t id = notification_counter_.fetch_add(1);
    queued_bytes_ += text.size();
    notifications_.push_back({std::to_string(id), std::move(text)});
    // A client that never acknowledges must not make the agent hold more
    // and more: the oldest entries go (the newest always stays).
    while (notifications_.size() > 1 &&
           (notifications_.size() > bounds_.max_entries || queued_bytes_ > bounds_.max_bytes)) {
      queued_bytes_ -= notifications_.front().text.size();
      notifications_.pop_front();
      first_drop = first_drop || !dropped_;
      dropped_ = true;
    }
    // A cancelled waiter completes at once and collects under this mutex, so
    // it sees this entry. A waiter whose timer already fired collects after
    // this push as well.
    for (const auto& waiter : waiting_handlers_) waiter->timer->cancel();
  }
  if (first_drop)
    Log::log_printf(Log::Warn, Log::kSession,
                    "notification queue full (%zu entries or %zu bytes): oldest entries dropped",
                    bounds_.max_entries, bounds_.max_bytes);
}

std::vector<std::string> NotificationQueue::collect_notifications(const std::string& ack_id) {
  // The last entry with the acknowledged id: it and everything before it go.
  auto ack_point = notifications_.end();
  for (auto it = notifications_.begin(); it != notifications_.end(); ++it)
    if (it->id == ack_id) ack_point = it;
  if (ack_point != notifications_.end()) {
    for (auto it = notifications_.begin(); it != ack_point + 1; ++it) queued_bytes_ -= it->text.size();
    notifications_.erase(notifications_.begin(), ack_point + 1);
  }
  if (notifications_.empty()) return {};
  std::vector<std::string> result(1);
  std::size_t reply_bytes = 0;
  for (const NotificationEntry& entry : notifications_) {
    if (result.size() > 1 && reply_bytes + entry.text.size() > bounds_.max_reply_bytes) break;
    reply_bytes += entry.text.size();
    result.push_back(entry.text);
    result[0] = entry.id;
  }
  return result;
}

void NotificationQueue::get_notifications(std::uint32_t wait_ms, const std::string& ack_id,
                                          Reply reply) {
  std::vector<std::string> result;
  {
    MutexLock lock(mutex_);
    result = collect_notifications(ack_id);
    if (wait_ms != 0 && result.empty()) {
      auto waiter = std::make_shared<WaitingHandler>(clock_->make_timer(io_), ack_id, std::move(reply));
      std::weak_ptr<NotificationQueue> weak_queue = weak_from_this();
      std::weak_ptr<WaitingHandler> weak_waiter = waiter;
      // Expired or cancelled by a push, the waiter collects what is queued.
      waiter->timer->async_wait(std::chrono::milliseconds(wait_ms),
                                [weak_queue, weak_waiter](bool) { on_waiter_done(weak_queue, weak_waiter); });
      waiting_handlers_.insert(std::move(waiter));
      return;
    }
  }
  if (reply) reply(std::move(result));
}

void NotificationQueue::on_waiter_done(const std::weak_ptr<NotificationQueue>& weak_queue,
                                       const std::weak_ptr<WaitingHandler>& weak_waiter) {
  auto queue = weak_queue.lock();
  auto waiter = weak_waiter.lock();
  if (!queue || !waiter) return;
  std::vector<std::string> result;
  {
    MutexLock lock(queue->mutex_);
    // Answer once: a waiter no longer registered has been answered already.
    if (queue->waiting_handlers_.erase(waiter) == 0) return;
    result = queue->collect_notifications(waiter->ack_id);
  }
  if (waiter->reply) waiter->reply(std::move(result));
}

bool NotificationQueue::has_waiting_collector() const {
  MutexLock lock(mutex_);
  return !waiting_handlers_.empty();
}

std::size_t NotificationQueue::size() const {
  MutexLock lock(mutex_);
  return notifications_.size();
}

}  // namespace Vantrel
