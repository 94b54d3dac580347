#pragma once
// The agent's state for one client session: the OS user it belongs to, the
// platform identity it signed in with ("auth"), its own HTTP service, its two
// platform clients (long poll and ping), its segment library and its queue of
// notifications. Two timers run on the agent's event loop: an idle timer that
// ends the session when its client stops collecting notifications, and a
// one-second throughput timer that queues the session's transfer rates. Their
// time, and that of waiting collectors, comes from the session's clock.
//
// The HTTP service holds descriptors (libcurl's multi handle and its cached
// connections) only while the session uses it: it is opened by "auth" and by
// a fetch, and closed again once the session is signed out (stopped) and no
// fetch of it runs, so that idle sessions hold no descriptor.
//
// The event loop is the engine's: its owner keeps it alive (and running)
// until every session made on it is destroyed.
//
// Always owned through a std::shared_ptr; the dispatcher's session map holds
// the only lasting one. Platform clients, fetch completions, timers and
// waiting collectors hold weak references, so dropping the session from the
// map destroys it at once (after a handler running at that moment returns).
//
// All methods may be called from any thread. Lock order (the annotations
// below say it within the session): the dispatcher's sessions mutex, then
// `ops_mutex_`, then any of: a platform client's mutex (then the HTTP client
// and service locks), the segment library's, the cache registry's (then a
// cache's), or the HTTP locks directly. `timer_mutex_`, `stats_mutex_`,
// `id_mutex_` and the queue's mutex are leaves: nothing else is taken while
// one of them is held (but a clock's own lock, the last of all), and timer
// and queue locks are never held together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "agent/EngineContext.h"
#include "agent/NotificationQueue.h"
#include "agent/SessionClock.h"
#include "base/Mutex.h"
#include "vantrel/net/PlatformClientOwner.h"

namespace Vantrel {

namespace Net {
class HttpService;
}
class PlatformNotificationsClient;
class PlatformPingClient;
class SegmentCacheRegistry;
class SegmentFilesystemCache;
class SegmentLibrary;

class DownstreamSession : public PlatformClientOwner,
                          public std::enable_shared_from_this<DownstreamSession> {
 public:
  using TimeoutCallback = std::function<void(std::shared_ptr<DownstreamSession>)>;
  using Reply = NotificationQueue::Reply;
  using WaitingHandler = NotificationQueue::WaitingHandler;

  // The client version every session reports to the platform.
  static constexpr const char* kVersion = "dev";
  // Product folder and cache sub-folder inside the application folder.
  static constexpr const char* kProductFolder = "Vantrel";
  static constexpr const char* kCacheFolder = "segcache";

  // Makes the session's HTTP service (not yet open) on the engine's event
  // loop and its segment library, whose caches come from the engine's cache
  // registry (kept while the session lives). `idle_timeout` as for
  // set_idle_timeout. `timeout_callback` is called on a worker thread when
  // the idle timer expires; it may drop the session.
  // Throws std::invalid_argument when the engine has no cache registry.
  // REQUIRES: `engine.loop` is run by the agent's worker threads and outlives
  // the session.
  DownstreamSession(std::string os_user_id, const EngineContext& engine, TimeoutCallback timeout_callback,
                    std::chrono::microseconds idle_timeout = std::chrono::microseconds(0),
                    std::shared_ptr<SessionClock> clock = SessionClock::steady());
  // Stops the session (see stop) and cancels everything it still runs.
  ~DownstreamSession() override;

  // Whose files the session handles. The agent's own user keeps the cache
  // layout <segcache>/<environment>; every other user gets
  // <segcache>/@uid-<uid>/<environment> ("@" never comes out of an
  // environment's sanitised name), so one user's bytes are never served to
  // another. file:// locations are read with the agent's rights: only for
  // the agent's own user and root.
  struct Owner {
    std::string cache_subfolder;  // "" or "@uid-<uid>"
    bool may_read_local_files = true;
  };
  static Owner owner_for(std::uint32_t uid, std::uint32_t agent_uid);
  // Takes effect at the next start. Default: the agent's own user.
  void set_owner(Owner owner) EXCLUDES(ops_mutex_);
  DownstreamSession(const DownstreamSession&) = delete;
  DownstreamSession& operator=(const DownstreamSession&) = delete;

  enum class StartResult {
    Started,
    InvalidEnvironment,  // a name that gives no cache folder of its own
    CacheUnavailable,    // the cache folder could not be made or read
  };

  // "auth": derives the client id from the token, binds the segment library
  // to the cache of `environment`, opens the HTTP service and (re)starts both
  // platform clients with the token as client key. May be called any number
  // of times. Never throws: when the environment's cache cannot be bound the
  // error is logged, the previous sign-in stays and the reason is returned; a
  // service that cannot be opened is logged and its requests fail as failed
  // transfers.
  // REQUIRES: the session is owned by a std::shared_ptr.
  StartResult start(const std::string& token, const std::string& environment) EXCLUDES(ops_mutex_);

  // Cancels the idle timer, stops both platform clients and gives back every
  // cache reference the session took; closes the HTTP service unless a fetch
  // still runs (the last one to finish closes it). The queue and the throughput timer are
  // left alone; waiting collectors are not answered. Called by the dispatcher
  // before it drops the session, and by the destructor.
  void stop() EXCLUDES(ops_mutex_, timer_mutex_);

  // Starts a segment fetch (opening the HTTP service once signed in); its
  // JSON result is queued as a notification.
  void async_fetch(const std::string& data_id, const std::string& location) EXCLUDES(ops_mutex_);

  // Gives back one reference to `data_id` that this session took by a fetch.
  // A data id the session holds no reference on is left alone.
  void release(const std::string& data_id) EXCLUDES(ops_mutex_);

  // The notification queue. push appends `text` under the next id and wakes
  // every waiting collector. collect drops the entries up to and including
  // `ack_id` and returns the reply list (empty, or the newest id followed by
  // the texts after `ack_id`). get_notifications restarts the idle timer, then
  // answers at once or waits up to `wait_ms` for a push; `reply` is called
  // once while the session lives, never when it ends first.
  void push_notification(std::string text) override;
  std::vector<std::string> collect_notifications(const std::string& ack_id);
  void get_notifications(std::uint32_t wait_ms, const std::string& ack_id, Reply reply);

  // Whether a collector is waiting for a push right now.
  bool has_waiting_collector() const;

  // System sleep and wake: pause cancels both timers until unpause, which
  // re-arms the idle timer for the full timeout and restarts the throughput
  // timer. Called on the main thread.
  void pause_idle_timer() EXCLUDES(timer_mutex_);
  void unpause_idle_timer() EXCLUDES(timer_mutex_);

  // Re-arms the idle timer for the full timeout (when positive) and starts the
  // throughput timer if it is not running. While paused: cancels both instead.
  void reset_idle_timer() EXCLUDES(timer_mutex_);

  const std::string& os_user_id() const { return os_user_id_; }
  std::string client_id() const override EXCLUDES(id_mutex_);
  std::shared_ptr<Net::HttpService> http_service() const override { return transfer_service_; }

  // Zero or negative: the session never times out. Takes effect at the next
  // idle-timer restart.
  void set_idle_timeout(std::chrono::microseconds timeout) EXCLUDES(timer_mutex_);
  std::chrono::microseconds idle_timeout() const EXCLUDES(timer_mutex_);
  bool paused() const { return paused_.load(); }

  std::shared_ptr<SegmentLibrary> segment_library() const { return segment_library_; }
  std::shared_ptr<PlatformNotificationsClient> notifications_client() const;
  std::shared_ptr<PlatformPingClient> ping_client() const;

  // References taken by this session's fetches and not yet given back.
  std::size_t held_reference_count() const;

  // Whether the HTTP service is open (holds its descriptors).
  bool http_open() const;

 private:
  void reset_idle_timer_locked() REQUIRES(timer_mutex_);
  void arm_stats_timer_locked() REQUIRES(timer_mutex_);
  static void on_idle_timer(const std::weak_ptr<DownstreamSession>& weak, std::uint64_t generation, bool expired);
  static void on_stats_timer(const std::weak_ptr<DownstreamSession>& weak, std::uint64_t generation, bool expired);
  void stats_timer_callback() EXCLUDES(stats_mutex_);
  void on_fetched(const std::shared_ptr<SegmentFilesystemCache>& cache, const Json::Value& result)
      EXCLUDES(ops_mutex_);
  // The cache a fetch result's reference was taken in; null when it holds none.
  std::shared_ptr<SegmentFilesystemCache> reference_holder(const std::shared_ptr<SegmentFilesystemCache>& at_start,
                                                           const Json::Value& result) const;
  void release_all_references() REQUIRES(ops_mutex_);
  void open_http_locked() REQUIRES(ops_mutex_);
  void close_http_if_idle_locked() REQUIRES(ops_mutex_);

  const std::string os_user_id_;

  // Serialises start, stop, async_fetch and release; guards the platform
  // clients, the reference ledger and the HTTP service's open state.
  mutable Mutex ops_mutex_;
  bool http_open_ GUARDED_BY(ops_mutex_) = false;
  bool signed_in_ GUARDED_BY(ops_mutex_) = false;               // the platform clients run
  std::size_t fetches_in_flight_ GUARDED_BY(ops_mutex_) = 0;  // started and not yet answered
  std::shared_ptr<PlatformNotificationsClient> notifications_client_ GUARDED_BY(ops_mutex_);
  std::shared_ptr<PlatformPingClient> ping_client_ GUARDED_BY(ops_mutex_);
  Owner owner_ GUARDED_BY(ops_mutex_);
  // Cache references taken by fetches of this session, per cache and data id.
  std::map<std::shared_ptr<SegmentFilesystemCache>, std::map<std::string, std::int64_t>> references_
      GUARDED_BY(ops_mutex_);

  mutable Mutex id_mutex_ ACQUIRED_AFTER(ops_mutex_);  // a leaf
  std::string client_id_ GUARDED_BY(id_mutex_);

  std::shared_ptr<Net::HttpService> transfer_service_;
  std::shared_ptr<SegmentLibrary> segment_library_;
  std::shared_ptr<NotificationQueue> queue_;
  const TimeoutCallback timeout_callback_;

  // Guards the timers, their generations and the durations below.
  mutable Mutex timer_mutex_ ACQUIRED_AFTER(ops_mutex_);  // a leaf
  std::chrono::microseconds idle_timeout_ GUARDED_BY(timer_mutex_){0};
  const std::unique_ptr<SessionTimer> idle_timer_ PT_GUARDED_BY(timer_mutex_);
  std::uint64_t idle_generation_ GUARDED_BY(timer_mutex_) = 0;  // bumped at every arm and cancel
  std::chrono::microseconds stats_interval_ GUARDED_BY(timer_mutex_){0};
  const std::unique_ptr<SessionTimer> stats_timer_ PT_GUARDED_BY(timer_mutex_);
  std::uint64_t stats_generation_ GUARDED_BY(timer_mutex_) = 0;
  bool stats_running_ GUARDED_BY(timer_mutex_) = false;

  // A leaf: guards last_stats_ and the byte-count snapshot (the service's
  // counts are atomics, read without its locks).
  Mutex stats_mutex_;
  Json::Value last_stats_ GUARDED_BY(stats_mutex_);

  std::atomic<bool> paused_{false};
};

}  // namespace Vantrel
