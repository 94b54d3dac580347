#include "agent/DownstreamSession.h"

#include "agent/SegmentLibrary.h"
#include "vantrel/net/HttpService.h"

namespace Vantrel {

DownstreamSession::DownstreamSession(std::string os_user_id,
                                     std::shared_ptr<boost::asio::io_service> event_loop,
                                     TimeoutCallback timeout_callback)
    : os_user_id_(std::move(os_user_id)),
      event_loop_(std::move(event_loop)),
      transfer_service_(std::make_shared<Net::HttpService>(*event_loop_)),
      queue_(NotificationQueue::create(*event_loop_)),
      timeout_callback_(std::move(timeout_callback)),
      idle_timer_(*event_loop_),
      stats_timer_(*event_loop_) {
  transfer_service_->init();
  segment_library_ = std::make_shared<SegmentLibrary>(transfer_service_);
}

DownstreamSession::~DownstreamSession() = default;

bool DownstreamSession::start(const std::string&, const std::string&) { return false; }
void DownstreamSession::stop() {}
void DownstreamSession::async_fetch(const std::string&, const std::string&) {}
void DownstreamSession::release(const std::string&) {}
void DownstreamSession::push_notification(std::string text) { queue_->push_notification(std::move(text)); }
std::vector<std::string> DownstreamSession::collect_notifications(const std::string& ack_id) {
  std::vector<std::string> result;
  queue_->get_notifications(0, ack_id, [&result](std::vector<std::string> list) { result = std::move(list); });
  return result;
}
void DownstreamSession::get_notifications(std::uint32_t wait_ms, const std::string& ack_id, Reply reply) {
  queue_->get_notifications(wait_ms, ack_id, std::move(reply));
}
void DownstreamSession::pause_idle_timer() {}
void DownstreamSession::unpause_idle_timer() {}
void DownstreamSession::reset_idle_timer() {}
std::string DownstreamSession::client_id() const {
  std::lock_guard<std::mutex> lock(id_mutex_);
  return client_id_;
}
void DownstreamSession::set_idle_timeout(std::chrono::microseconds timeout) {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  idle_timeout_ = timeout;
}
std::chrono::microseconds DownstreamSession::idle_timeout() const {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  return idle_timeout_;
}
std::shared_ptr<PlatformNotificationsClient> DownstreamSession::notifications_client() const { return nullptr; }
std::shared_ptr<PlatformPingClient> DownstreamSession::ping_client() const { return nullptr; }
std::size_t DownstreamSession::held_reference_count() const { return 0; }

}  // namespace Vantrel
