/*
 * Serves one client session: it signs in, fetches segments, counts the cache references those
 * fetches take, and queues notifications for the client to collect. A fetch result comes back on
 * the event loop, is booked as a held reference and is then pushed to the queue as JSON; release()
 * or stop() gives the reference back. ops_mutex_ guards sign-in state, references and the HTTP
 * service, and may be held while timer_mutex_ or id_mutex_ is taken, not the other way round.
 * Notifications are pushed with none of these locks held. Two timers, for idleness and statistics,
 * use generation numbers to ignore expiries that come too late.
 */
#include "agent/DownstreamSession.h"

#include <exception>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <json/json.h>

#include "agent/SegmentFilesystemCache.h"
#include "agent/SegmentLibrary.h"
#include "base/JsonText.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/net/HttpService.h"
#include "vantrel/net/PlatformNotificationsClient.h"
#include "vantrel/net/PlatformPingClient.h"
#include "vantrel/utility/osx/ApplicationPaths.h"

namespace Vantrel {

namespace {

// One second in microseconds, so the byte counts of one interval can be read as a rate per second.
constexpr std::chrono::microseconds kStatsInterval{1000000};


}  // namespace

// Arms no timer: the idle and statistics timers first run when reset_idle_timer() is called. The
// queue and both timers share one clock, so they measure the same time. The clock must not be
// null, since the initialisers call it.
DownstreamSession::DownstreamSession(std::string os_user_id, const EngineContext& engine,
                                     TimeoutCallback timeout_callback, std::chrono::microseconds idle_timeout,
                                     std::shared_ptr<SessionClock> clock)
    : os_user_id_(std::move(os_user_id)),
      transfer_service_(std::make_shared<Net::HttpService>(engine.loop)),
      queue_(NotificationQueue::create(engine.loop, 0, NotificationQueue::Bounds{}, clock)),
      timeout_callback_(std::move(timeout_callback)),
      idle_timeout_(idle_timeout),
      idle_timer_(clock->make_timer(engine.loop)),
      stats_timer_(clock->make_timer(engine.loop)) {
  if (!engine.cache_registry) throw std::invalid_argument("DownstreamSession: no cache registry");
  segment_library_ = std::make_shared<SegmentLibrary>(transfer_service_, engine.cache_registry);
}

// By now no weak pointer to the session can be locked, so late timer and fetch callbacks find
// nothing to call.
DownstreamSession::~DownstreamSession() {
  try {
    stop();
  } catch (...) {
    // A destructor never throws.
  }
  {
    MutexLock lock(timer_mutex_);
    idle_timer_->cancel();
    stats_timer_->cancel();
  }
  // Destroying the library cancels its downloads; their results are dropped.
  segment_library_.reset();
  try {
    // Needed even after stop(), which leaves the service open while fetches are in flight; their
    // callbacks can no longer reach this session to close it.
    transfer_service_->shutdown();
  } catch (...) {
  }
}

// May be called again on the same session: the two clients are made once and then restarted with
// the new credentials. The cache is bound first, so a refused environment or an unusable cache
// returns before the clients are started. An HTTP service that fails to open is only logged, and
// the result is still Started.
DownstreamSession::StartResult DownstreamSession::start(const std::string& token, const std::string& environment) {
  MutexLock lock(ops_mutex_);
  // Made here and not in the constructor, because shared_from_this() works only once a shared
  // pointer owns the session.
  if (!notifications_client_) notifications_client_ = std::make_shared<PlatformNotificationsClient>(shared_from_this());
  if (!ping_client_) ping_client_ = std::make_shared<PlatformPingClient>(shared_from_this());

  std::string id;
  const std::size_t colon = token.find(':');
  // The id is the part before the first colon: "abc:xyz" gives "abc". A token without a colon
  // gives an empty id, and sign-in still goes on. The id is stored even if the steps below fail.
  if (colon != std::string::npos) id = token.substr(0, colon);
  {
    MutexLock id_lock(id_mutex_);
    client_id_ = id;
  }
  const std::string version = kVersion;
  Log::log_printf(Log::Debug, Log::kSession, "starting session - client_id: %s environment: %s version: %s",
                  Log::clip(id).c_str(), Log::clip(environment).c_str(), Log::clip(version).c_str());

  try {
    std::string cache_base = GetApplicationDirectory(kProductFolder) + "/" + kCacheFolder;
    // A session of another user gets its own folder below the shared one, for example
    // ".../@uid-502", so that its segments stay apart from those of the agent's own user.
    if (!owner_.cache_subfolder.empty()) cache_base += "/" + owner_.cache_subfolder;
    segment_library_->set_local_files_allowed(owner_.may_read_local_files);
    segment_library_->set_credentials(token, environment, version, cache_base);
  } catch (const std::invalid_argument& e) {
    Log::log_printf(Log::Error, Log::kSession, "start - client_id: %s environment: %s refused: %s",
                    Log::clip(id).c_str(), Log::clip(environment).c_str(), e.what());
    return StartResult::InvalidEnvironment;
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kSession, "start - client_id: %s environment: %s unable to bind the cache: %s",
                    Log::clip(id).c_str(), Log::clip(environment).c_str(), e.what());
    return StartResult::CacheUnavailable;
  }

  open_http_locked();
  // From here on the service stays open between fetches, because close_http_if_idle_locked()
  // refuses while this is set.
  signed_in_ = true;
  notifications_client_->start(token, environment, version);
  ping_client_->start(token, environment, version);
  return StartResult::Started;
}

// With the agent running as 501: user 501 gets no subfolder and may read local files, user 502
// gets "@uid-502" and may not, and root gets "@uid-0" and may.
DownstreamSession::Owner DownstreamSession::owner_for(std::uint32_t uid, std::uint32_t agent_uid) {
  Owner owner;
  if (uid != agent_uid) owner.cache_subfolder = "@uid-" + std::to_string(uid);
  owner.may_read_local_files = uid == agent_uid || uid == 0;
  return owner;
}

// Takes effect at the next start(), which is where the subfolder and the local-file permission are
// read; a cache already bound does not move.
void DownstreamSession::set_owner(Owner owner) {
  MutexLock lock(ops_mutex_);
  owner_ = std::move(owner);
}

// Can be repeated, and start() may follow, since the clients, the library and the queue are kept.
void DownstreamSession::stop() {
  MutexLock lock(ops_mutex_);
  Log::log_printf(Log::Debug, Log::kSession, "ending session - client_id: %s", Log::clip(client_id()).c_str());
  {
    MutexLock timer_lock(timer_mutex_);
    // Cancelling cannot call back an expiry that is already queued; the new generation makes
    // on_idle_timer() drop it.
    ++idle_generation_;
    idle_timer_->cancel();
  }
  if (notifications_client_) notifications_client_->stop();
  if (ping_client_) ping_client_->stop();
  signed_in_ = false;
  release_all_references();
  // Does nothing while a fetch is in flight; the last on_fetched() then closes the service.
  close_http_if_idle_locked();
}

// The caller holds ops_mutex_. A failure leaves http_open_ false, which is what makes the next
// start() or fetch try again.
void DownstreamSession::open_http_locked() {
  if (http_open_) return;
  try {
    transfer_service_->init();
    http_open_ = true;
  } catch (const std::exception& e) {
    // Tried again at the next use; meanwhile transfers fail as transfers do.
    Log::log_printf(Log::Error, Log::kSession, "client_id: %s unable to open the HTTP service: %s",
                    Log::clip(client_id()).c_str(), e.what());
  }
}

// The caller holds ops_mutex_. A session that is not signed in but still has a cache can fetch:
// the service opens for that fetch and closes here when the last result is in.
void DownstreamSession::close_http_if_idle_locked() {
  if (!http_open_ || signed_in_ || fetches_in_flight_ != 0) return;
  // Drops the multi handle and the connections it keeps for reuse.
  transfer_service_->shutdown();
  http_open_ = false;
}

bool DownstreamSession::http_open() const {
  MutexLock lock(ops_mutex_);
  return http_open_;
}

// Returns once the fetch is started; the result reaches the client as a notification through
// on_fetched(). An exception from the library is passed on to the caller, with the in-flight count
// unchanged.
void DownstreamSession::async_fetch(const std::string& data_id, const std::string& location) {
  MutexLock lock(ops_mutex_);
  // The cache a hit or a download takes its reference in; "auth" (which would
  // change it) waits for this lock.
  std::shared_ptr<SegmentFilesystemCache> cache = segment_library_->cache();
  std::weak_ptr<DownstreamSession> weak_self = weak_from_this();
  // Without a cache the library answers "log in first" without the network.
  if (cache) open_http_locked();
  try {
    // The session is held weakly, so a slow download does not keep it alive. The cache is held
    // strongly, so the reference can be given back even if the session has moved to another
    // environment or is gone.
    segment_library_->async_fetch(data_id, location, [weak_self, cache](const Json::Value& result) {
      if (std::shared_ptr<DownstreamSession> self = weak_self.lock()) {
        self->on_fetched(cache, result);
      } else if (cache && result.isObject() && result["path"].isString() && result["data_id"].isString() &&
                 result["path"].asString() == cache->root() + "/" + result["data_id"].asString()) {
        // Nobody is left to give this reference back.
        cache->remove_reference(result["data_id"].asString());
      }
    });
  } catch (...) {
    // No result will come: nothing is in flight, and the service may close.
    close_http_if_idle_locked();
    throw;
  }
  // Counted after the start: its result always arrives later, on the loop,
  // and on_fetched needs this lock, so it cannot be counted down first.
  ++fetches_in_flight_;
}

// Runs for failed fetches too: they have no holder, but still count down and are still reported to
// the client.
void DownstreamSession::on_fetched(const std::shared_ptr<SegmentFilesystemCache>& cache, const Json::Value& result) {
  const std::shared_ptr<SegmentFilesystemCache> holder = reference_holder(cache, result);
  {
    MutexLock lock(ops_mutex_);
    // Booked before the notification goes out, so that a client answering it at once with a
    // release finds the reference. Two fetches of the same segment make the count 2 and need two
    // releases.
    if (holder) ++references_[holder][result["data_id"].asString()];
    if (fetches_in_flight_ > 0) --fetches_in_flight_;
    close_http_if_idle_locked();
  }
  push_notification(compact_json(result));
}

// Finds the cache in which the result took a reference, or null if it took none. The path must
// equal root, slash and id exactly: with root "/c/env" and id "s1" only "/c/env/s1" matches. A
// result without a string path or id is passed over silently, while a path outside both caches is
// logged.
std::shared_ptr<SegmentFilesystemCache> DownstreamSession::reference_holder(
    const std::shared_ptr<SegmentFilesystemCache>& at_start, const Json::Value& result) const {
  if (!result.isObject() || !result["path"].isString() || !result["data_id"].isString()) return nullptr;
  const std::string path = result["path"].asString();
  const std::string data_id = result["data_id"].asString();
  // Hits and downloads take their reference in the cache of the fetch's
  // start; the current one is asked too, and the path tells which.
  for (const auto& cache : {at_start, segment_library_->cache()}) {
    if (cache && path == cache->root() + "/" + data_id) return cache;
  }
  Log::log_printf(Log::Warn, Log::kSession, "fetch - client_id: %s no cache holds path: %s", Log::clip(client_id()).c_str(),
                  Log::clip(path).c_str());
  return nullptr;
}

// Gives back one reference, not all that are held on the segment. An id the session holds no
// reference on is only logged, so a client cannot lower counts that belong to other sessions.
void DownstreamSession::release(const std::string& data_id) {
  MutexLock lock(ops_mutex_);
  const std::shared_ptr<SegmentFilesystemCache> current = segment_library_->cache();
  if (!current) return;
  // Prefer the current environment's cache; a reference taken before a
  // change of environment is given back where it was taken.
  auto holder = references_.find(current);
  if (holder == references_.end() || holder->second.count(data_id) == 0) {
    holder = references_.begin();
    while (holder != references_.end() && holder->second.count(data_id) == 0) ++holder;
  }
  if (holder == references_.end()) {
    Log::log_printf(Log::Debug, Log::kSession, "release - client_id: %s holds no reference on data_id: %s",
                    Log::clip(client_id()).c_str(), Log::clip(data_id).c_str());
    return;
  }
  // Copied before the erasures below, which may destroy the map entry that holder points to.
  const std::shared_ptr<SegmentFilesystemCache> cache = holder->first;
  auto count = holder->second.find(data_id);
  // Entries at zero are removed, so an id present in the map means at least one held reference;
  // the searches above rely on this.
  if (--count->second == 0) holder->second.erase(count);
  if (holder->second.empty()) references_.erase(holder);
  cache->remove_reference(data_id);
}

// The caller holds ops_mutex_. The map is emptied first, then each reference is returned singly: a
// count of 3 makes three calls, matching the three fetches that took them.
void DownstreamSession::release_all_references() {
  std::map<std::shared_ptr<SegmentFilesystemCache>, std::map<std::string, std::int64_t>> taken;
  taken.swap(references_);
  for (const auto& [cache, counts] : taken) {
    for (const auto& [data_id, count] : counts) {
      for (std::int64_t i = 0; i < count; ++i) cache->remove_reference(data_id);
    }
  }
}

// Counts references, not segments: one segment held twice and another held once give 3.
std::size_t DownstreamSession::held_reference_count() const {
  MutexLock lock(ops_mutex_);
  std::size_t total = 0;
  for (const auto& [cache, counts] : references_) {
    for (const auto& [data_id, count] : counts) total += static_cast<std::size_t>(count);
  }
  return total;
}

void DownstreamSession::push_notification(std::string text) { queue_->push_notification(std::move(text)); }

// Unlike get_notifications(), this does not restart the idle time. The callback writes to a local
// variable, so it must have run before this returns.
std::vector<std::string> DownstreamSession::collect_notifications(const std::string& ack_id) {
  std::vector<std::string> result;
  // With no wait the queue answers at once, on this thread.
  queue_->get_notifications(0, ack_id, [&result](std::vector<std::string> list) { result = std::move(list); });
  return result;
}

// Both paths restart the idle time on entry; the waiting path does so again when the answer comes.
void DownstreamSession::get_notifications(std::uint32_t wait_ms, const std::string& ack_id, Reply reply) {
  reset_idle_timer();
  if (wait_ms == 0) {
    queue_->get_notifications(0, ack_id, std::move(reply));
    return;
  }
  // A collector that waits counts as activity until it is answered: the idle
  // time starts again from its answer.
  std::weak_ptr<DownstreamSession> weak_self = weak_from_this();
  queue_->get_notifications(wait_ms, ack_id, [weak_self, reply = std::move(reply)](std::vector<std::string> list) {
    // A session that ended meanwhile answers nothing.
    std::shared_ptr<DownstreamSession> self = weak_self.lock();
    if (!self) return;
    self->reset_idle_timer();
    if (reply) reply(std::move(list));
  });
}

bool DownstreamSession::has_waiting_collector() const { return queue_->has_waiting_collector(); }

// The flag is set before the call, which then takes its paused branch and stops both timers.
// Collections made during the pause take that branch too and so do not re-arm anything.
void DownstreamSession::pause_idle_timer() {
  Log::log_printf(Log::Debug, Log::kSession, "pause_idle_timer - client_id: %s", Log::clip(client_id()).c_str());
  paused_.store(true);
  reset_idle_timer();
}

void DownstreamSession::unpause_idle_timer() {
  Log::log_printf(Log::Debug, Log::kSession, "unpause_idle_timer - client_id: %s", Log::clip(client_id()).c_str());
  paused_.store(false);
  reset_idle_timer();
}

// Must be called without timer_mutex_ held. It restarts the idle time from now, but leaves a
// running statistics chain alone, so frequent collections do not keep putting off the next
// statistics.
void DownstreamSession::reset_idle_timer() {
  // Every collection comes here: the id is copied only for the log line.
  const bool log = Log::is_enabled(Log::DebugExtra, Log::kSession);
  const std::string id = log ? client_id() : std::string();
  MutexLock lock(timer_mutex_);
  if (paused_.load()) {
    // Both generations move on, so expiries already queued are ignored. Clearing stats_running_
    // lets the first call after the pause begin a new statistics chain.
    ++idle_generation_;
    ++stats_generation_;
    idle_timer_->cancel();
    stats_timer_->cancel();
    stats_running_ = false;
    return;
  }
  if (log) Log::log_printf(Log::DebugExtra, Log::kSession, "reset_idle_timer - client_id: %s", Log::clip(id).c_str());
  // With a timeout of zero or less no idle wait is armed here, but the statistics still run.
  if (idle_timeout_.count() > 0) {
    // The wait carries its own number: if it was armed as 5 and a collection has since armed 6, an
    // expiry of 5 is stale and does nothing.
    const std::uint64_t generation = ++idle_generation_;
    std::weak_ptr<DownstreamSession> weak_self = weak_from_this();
    // Cancels a pending wait.
    idle_timer_->async_wait(idle_timeout_,
                            [weak_self, generation](bool expired) { on_idle_timer(weak_self, generation, expired); });
  }
  if (!stats_running_) {
    stats_interval_ = kStatsInterval;
    stats_running_ = true;
    ++stats_generation_;
    arm_stats_timer_locked();
  }
}

void DownstreamSession::on_idle_timer(const std::weak_ptr<DownstreamSession>& weak, std::uint64_t generation,
                                      bool expired) {
  if (!expired) return;
  std::shared_ptr<DownstreamSession> self = weak.lock();
  if (!self) return;
  {
    MutexLock lock(self->timer_mutex_);
    // An expiry already queued when the timer was re-armed, cancelled or paused.
    if (generation != self->idle_generation_ || self->paused_.load()) return;
  }
  // The queue's lock is taken only after the timer lock is released.
  if (self->queue_->has_waiting_collector()) {
    // A client still waiting for notifications is not idle, so the full timeout starts again.
    self->reset_idle_timer();
    return;
  }
  {
    // Re-check: a get_notifications may have re-armed the timer meanwhile.
    MutexLock lock(self->timer_mutex_);
    if (generation != self->idle_generation_ || self->paused_.load()) return;
  }
  Log::log_printf(Log::Info, Log::kSession, "session timed out - client_id: %s", Log::clip(self->client_id()).c_str());
  // No lock is held here, so the callback may call stop(), which takes ops_mutex_ and
  // timer_mutex_. The idle timer is not re-armed after it.
  if (self->timeout_callback_) self->timeout_callback_(self);
}

// The caller holds timer_mutex_. The generation is passed on unchanged, because each wait
// continues the same chain; only a pause or a new chain changes it.
void DownstreamSession::arm_stats_timer_locked() {
  if (paused_.load()) return;
  const std::uint64_t generation = stats_generation_;
  std::weak_ptr<DownstreamSession> weak_self = weak_from_this();
  stats_timer_->async_wait(stats_interval_,
                           [weak_self, generation](bool expired) { on_stats_timer(weak_self, generation, expired); });
}

void DownstreamSession::on_stats_timer(const std::weak_ptr<DownstreamSession>& weak, std::uint64_t generation,
                                       bool expired) {
  if (!expired) return;
  std::shared_ptr<DownstreamSession> self = weak.lock();
  if (!self) return;
  {
    MutexLock lock(self->timer_mutex_);
    if (generation != self->stats_generation_ || !self->stats_running_) return;
  }
  // Called without timer_mutex_, because it pushes to the queue, whose lock is not taken under the
  // timer lock.
  self->stats_timer_callback();
  MutexLock lock(self->timer_mutex_);
  // A pause (and perhaps a wake) came in between: that chain owns the timer now.
  if (generation != self->stats_generation_ || !self->stats_running_) return;
  self->arm_stats_timer_locked();
}

void DownstreamSession::stats_timer_callback() {
  std::uint64_t download = 0;
  std::uint64_t upload = 0;
  std::string text;
  {
    MutexLock lock(stats_mutex_);
    transfer_service_->snapshot_byte_counts();
    download = transfer_service_->last_download_bytes;
    upload = transfer_service_->last_upload_bytes;
    Json::Value stats(Json::objectValue);
    stats["download_throughput"] = Json::UInt64(download);
    stats["upload_throughput"] = Json::UInt64(upload);
    // Only a change is reported: two intervals with equal byte counts produce one notification, so
    // an inactive session does not fill its queue.
    if (stats != last_stats_) {
      Json::Value wrapper(Json::objectValue);
      wrapper["stats"] = stats;
      text = compact_json(wrapper);
      last_stats_ = stats;
    }
  }
  // Pushed after stats_mutex_ is released; an empty text means nothing changed.
  if (!text.empty()) push_notification(std::move(text));
  if (Log::is_enabled(Log::DebugExtra, Log::kCurlXferInfo)) {
    std::ostringstream line;
    // Bytes per interval become megabits per second: 1250000 bytes * 8 / 1000000 prints as 10
    // mbps.
    line << "stats_timer_callback: " << " TP(ul): " << static_cast<double>(upload) * 8 / 1000000 << " mbps"
         << " TP(dl): " << static_cast<double>(download) * 8 / 1000000 << " mbps";
    Log::log_message(Log::DebugExtra, Log::kCurlXferInfo, line.str());
  }
}

std::string DownstreamSession::client_id() const {
  MutexLock lock(id_mutex_);
  return client_id_;
}

// Only stores the value: a wait already pending keeps its old length, and the new one is used when
// reset_idle_timer() next arms the timer.
void DownstreamSession::set_idle_timeout(std::chrono::microseconds timeout) {
  MutexLock lock(timer_mutex_);
  idle_timeout_ = timeout;
}

std::chrono::microseconds DownstreamSession::idle_timeout() const {
  MutexLock lock(timer_mutex_);
  return idle_timeout_;
}

// Null until the first start(), which makes the client; stop() keeps it.
std::shared_ptr<PlatformNotificationsClient> DownstreamSession::notifications_client() const {
  MutexLock lock(ops_mutex_);
  return notifications_client_;
}

std::shared_ptr<PlatformPingClient> DownstreamSession::ping_client() const {
  MutexLock lock(ops_mutex_);
  return ping_client_;
}

}  // namespace Vantrel
