#include "agent/MessageDispatch.h"

#include <unistd.h>

#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <json/json.h>

#include "agent/DownstreamSession.h"
#include "agent/SegmentCacheRegistry.h"
#include "base/JsonText.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

namespace {

// The member `name` of an object; null for a missing member or a value that
// is not an object. Never throws.
const Json::Value* member(const Json::Value& params, const char* name) {
  if (!params.isObject()) return nullptr;
  return params.find(name, name + std::char_traits<char>::length(name));
}

// An integer-kind value (integer, unsigned or boolean) as a pair of sign and
// magnitude; nullopt for every other kind.
struct IntegerValue {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
std::optional<IntegerValue> integer_value(const Json::Value* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->type()) {
    case Json::booleanValue:
      return IntegerValue{false, value->asBool() ? 1u : 0u};
    case Json::uintValue:
      return IntegerValue{false, value->asUInt64()};
    case Json::intValue: {
      const Json::Int64 v = value->asInt64();
      if (v >= 0) return IntegerValue{false, static_cast<std::uint64_t>(v)};
      return IntegerValue{true, static_cast<std::uint64_t>(-(v + 1)) + 1};
    }
    default:
      return std::nullopt;
  }
}


}  // namespace

std::optional<std::string> string_parameter(const Json::Value& params, const char* name) {
  const Json::Value* value = member(params, name);
  if (value == nullptr || value->type() != Json::stringValue) return std::nullopt;
  return value->asString();
}

std::optional<std::int32_t> int32_parameter(const Json::Value& params, const char* name) {
  const std::optional<IntegerValue> v = integer_value(member(params, name));
  if (!v) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
  if (!v->negative) {
    if (v->magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int32_t>(v->magnitude);
  }
  if (v->magnitude > kMaxPositive + 1) return std::nullopt;
  return static_cast<std::int32_t>(-static_cast<std::int64_t>(v->magnitude));
}

std::optional<std::uint64_t> uint64_parameter(const Json::Value& params, const char* name) {
  const std::optional<IntegerValue> v = integer_value(member(params, name));
  if (!v || v->negative) return std::nullopt;
  return v->magnitude;
}

MessageDispatch& MessageDispatch::instance() {
  // Never destroyed: a request still in flight while the process exits must
  // not find it gone. Shutdown empties it with reset().
  static MessageDispatch* const dispatch = new MessageDispatch();
  return *dispatch;
}

MessageDispatch::MessageDispatch() : agent_uid_(static_cast<std::uint32_t>(::geteuid())) {}

MessageDispatch::~MessageDispatch() = default;

void MessageDispatch::register_handler(const std::string& name, NamedHandler handler) {
  MutexLock lock(handlers_mutex_);
  handlers_[name] = std::move(handler);
}

void MessageDispatch::attach(std::shared_ptr<const EngineContext> engine) {
  std::shared_ptr<SegmentCacheRegistry> registry = engine ? engine->cache_registry : nullptr;
  {
    WriterLock lock(sessions_mutex_);
    max_sessions_ = engine ? engine->settings.max_sessions : AgentSettings::kDefaultMaxSessions;
    engine_.swap(engine);
  }
  WriterLock lock(registry_mutex_);
  cache_registry_.swap(registry);
  // The previous ones are let go after unlocking.
}

std::shared_ptr<SegmentCacheRegistry> MessageDispatch::cache_registry() const {
  ReaderLock lock(registry_mutex_);
  return cache_registry_;
}

void MessageDispatch::set_keep_alive(bool keep_alive) { keep_alive_.store(keep_alive); }

void MessageDispatch::detach() { attach(nullptr); }

boost::asio::io_context* MessageDispatch::event_loop() const {
  ReaderLock lock(sessions_mutex_);
  return engine_ ? &engine_->loop : nullptr;
}

std::shared_ptr<DownstreamSession> MessageDispatch::lookup_locked(const std::string& session_id,
                                                                  std::uint32_t caller_uid) const {
  const auto it = sessions_.find(SessionKey{caller_uid, session_id});
  return it == sessions_.end() ? nullptr : it->second.session;
}

bool MessageDispatch::start(const std::string& session_id, const Json::Value& params, std::uint32_t caller_uid) {
  const std::string os_user_id = string_parameter(params, "os_user_id").value_or(std::string());
  if (os_user_id.empty()) return true;

  const SessionKey key{caller_uid, session_id};
  std::shared_ptr<const EngineContext> engine;
  {
    ReaderLock lock(sessions_mutex_);
    if (sessions_.count(key) == 0 && !room_for_locked(caller_uid)) return false;
    engine = engine_;
  }
  if (!engine) throw std::runtime_error("MessageDispatch::start: no event loop");
  if (!engine->cache_registry) throw std::runtime_error("MessageDispatch::start: no cache registry");

  // Outside keep-alive mode each session reads its idle time when it is made.
  const std::chrono::microseconds idle =
      keep_alive_.load() ? std::chrono::microseconds(0) : std::chrono::microseconds(engine->session_timeout());
  // Built before the old session is touched: a construction that throws
  // leaves the table as it was. The loop's owner keeps it alive past reset(),
  // which destroys every session.
  auto fresh = std::make_shared<DownstreamSession>(
      os_user_id, *engine, [this](std::shared_ptr<DownstreamSession> session) { session_timeout_handler(session); },
      idle);
  fresh->set_owner(DownstreamSession::owner_for(caller_uid, agent_uid_.load()));

  std::shared_ptr<DownstreamSession> old;  // stopped and destroyed outside the lock
  bool refused = false;
  {
    WriterLock lock(sessions_mutex_);
    if (engine_ != engine) {
      // The engine stopped (or another took its place) while the session was
      // made: it must not outlive the loop it was made on. It holds no event
      // loop object yet, so it goes without touching the loop.
      old = std::move(fresh);
      throw std::runtime_error("MessageDispatch::start: the event loop went away");
    }
    auto it = sessions_.find(key);
    if (it == sessions_.end() && !room_for_locked(caller_uid)) {
      // Other starts filled the table while this one was built.
      refused = true;
      old = std::move(fresh);
    } else if (it == sessions_.end()) {
      insert_locked(key, SessionEntry{std::move(fresh), caller_uid});
    } else {
      old = std::move(it->second.session);
      it->second = SessionEntry{std::move(fresh), caller_uid};
    }
  }
  // Out of the table already: stopping it (which takes its own locks) need
  // not hold up every other request.
  if (old) old->stop();
  return !refused;
}

bool MessageDispatch::is_open(const std::string& session_id, std::uint32_t caller_uid) const {
  // Found, not copied: every worker copying the one session's pointer would
  // make them all count on its one counter.
  ReaderLock lock(sessions_mutex_);
  return sessions_.find(SessionKey{caller_uid, session_id}) != sessions_.end();
}

void MessageDispatch::end(const std::string& session_id, std::uint32_t caller_uid) {
  std::shared_ptr<DownstreamSession> ended;  // stopped and destroyed outside the lock
  {
    WriterLock lock(sessions_mutex_);
    ended = lookup_locked(session_id, caller_uid);
    if (!ended) return;
    erase_locked(sessions_.find(SessionKey{caller_uid, session_id}));
  }
  ended->stop();
}

void MessageDispatch::get_notifications(const std::string& session_id, const Json::Value& params, ListReply reply,
                                        std::uint32_t caller_uid) {
  // The session waits at most this long. The wire value is 32 bits read as
  // unsigned: -1 is 4294967295 ms, a client's "until something arrives".
  const std::int32_t wait_ms = int32_parameter(params, "wait_ms").value_or(0);
  const std::string ack_id = string_parameter(params, "ack_id").value_or(std::string());
  std::shared_ptr<DownstreamSession> session;
  {
    ReaderLock lock(sessions_mutex_);
    session = lookup_locked(session_id, caller_uid);
  }
  if (!session) {
    reply({});
    return;
  }
  session->get_notifications(static_cast<std::uint32_t>(wait_ms), ack_id, std::move(reply));
}

void MessageDispatch::get_prefs(const std::string&, const Json::Value& params, const ListReply& reply) {
  bool asked = false;
  if (params.isArray()) {
    for (const Json::Value& name : params) {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (name.type() == Json::stringValue && name.getString(&begin, &end) &&
          std::string_view(begin, static_cast<std::size_t>(end - begin)) == AgentSettings::kSegmentCacheBytesKey)
        asked = true;
    }
  }
  // The limit is read under the lock rather than through a copy of the
  // registry's pointer, which every worker would count on at once.
  std::optional<std::uint64_t> limit;
  if (asked) {
    ReaderLock lock(registry_mutex_);
    if (cache_registry_) limit = cache_registry_->limit();
  }
  if (!limit) {
    reply({compact_json(Json::Value())});
    return;
  }
  // The one setting there is, written as the compact writer writes the
  // object {name: limit} (asked for on every poll, so without a tree).
  std::vector<std::string> list(1);
  std::string& text = list.front();
  text.reserve(48);
  text += "{\"";
  text += AgentSettings::kSegmentCacheBytesKey;
  text += "\":";
  text += std::to_string(*limit);
  text += "}\n";
  reply(std::move(list));
}

bool MessageDispatch::dispatch_named(const std::string& session_id, const std::string& name,
                                     const Json::Value& params, Reply reply, std::uint32_t caller_uid) {
  std::shared_ptr<DownstreamSession> session;
  {
    ReaderLock lock(sessions_mutex_);
    session = lookup_locked(session_id, caller_uid);
  }
  if (!session) return false;
  NamedHandler handler;
  {
    MutexLock lock(handlers_mutex_);
    const auto it = handlers_.find(name);
    if (it == handlers_.end()) return false;
    handler = it->second;
  }
  handler(std::move(session), params, std::move(reply));
  return true;
}

void MessageDispatch::logout(const std::string& os_user_id, std::uint32_t caller_uid) {
  std::vector<std::shared_ptr<DownstreamSession>> ended;  // stopped and destroyed outside the lock
  {
    WriterLock lock(sessions_mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      const bool mine = caller_uid == kRootUid || caller_uid == it->second.owner_uid;
      if (mine && it->second.session->os_user_id() == os_user_id) {
        ended.push_back(std::move(it->second.session));
        it = erase_locked(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::shared_ptr<DownstreamSession>& session : ended) session->stop();
}

void MessageDispatch::session_timeout_handler(const std::shared_ptr<DownstreamSession>& session) {
  if (!session) return;
  Log::log_printf(Log::Debug, Log::kSession, "session_timeout_handler - client_id: %s",
                  Log::clip(session->client_id()).c_str());
  session->stop();
  std::shared_ptr<DownstreamSession> ended;  // destroyed outside the lock
  WriterLock lock(sessions_mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.session == session) {
      ended = std::move(it->second.session);
      erase_locked(it);
      return;
    }
  }
}

void MessageDispatch::on_system_will_sleep() {
  Log::log_printf(Log::Debug, Log::kSession, "MessageDispatch::on_system_will_sleep");
  ReaderLock lock(sessions_mutex_);
  for (auto& [id, entry] : sessions_) entry.session->pause_idle_timer();
}

void MessageDispatch::on_wake_from_sleep() {
  Log::log_printf(Log::Debug, Log::kSession, "MessageDispatch::on_wake_from_sleep");
  ReaderLock lock(sessions_mutex_);
  for (auto& [id, entry] : sessions_) entry.session->unpause_idle_timer();
}

void MessageDispatch::reset() {
  {
    std::map<std::string, NamedHandler> handlers;
    {
      MutexLock lock(handlers_mutex_);
      handlers.swap(handlers_);
    }
  }
  {
    std::map<SessionKey, SessionEntry> sessions;  // destroyed outside the lock
    {
      WriterLock lock(sessions_mutex_);
      sessions.swap(sessions_);
      count_by_uid_.clear();
    }
    detach();
  }
  results_.reset();
  keep_alive_.store(false);
}

void MessageDispatch::set_session_timeout(const std::string& session_id, std::chrono::microseconds timeout) {
  ReaderLock lock(sessions_mutex_);
  for (auto& [key, entry] : sessions_) {
    if (key.second == session_id) entry.session->set_idle_timeout(timeout);
  }
}

void MessageDispatch::notify_session(const std::string& session_id, std::string text) {
  ReaderLock lock(sessions_mutex_);
  for (auto& [key, entry] : sessions_) {
    if (key.second == session_id) entry.session->push_notification(text);
  }
}

bool MessageDispatch::room_for_locked(std::uint32_t uid) const {
  const auto found = count_by_uid_.find(uid);
  const std::size_t of_uid = found == count_by_uid_.end() ? 0 : found->second;
  return of_uid < kMaxSessionsPerUid && sessions_.size() < max_sessions_;
}

void MessageDispatch::insert_locked(SessionKey key, SessionEntry entry) {
  const std::uint32_t uid = key.first;
  ++count_by_uid_[uid];  // first: a failed insert must not leave the count short
  try {
    sessions_.emplace(std::move(key), std::move(entry));
  } catch (...) {
    if (--count_by_uid_[uid] == 0) count_by_uid_.erase(uid);
    throw;
  }
}

std::map<MessageDispatch::SessionKey, MessageDispatch::SessionEntry>::iterator MessageDispatch::erase_locked(
    std::map<SessionKey, SessionEntry>::iterator it) {
  const std::uint32_t uid = it->first.first;
  const auto count = count_by_uid_.find(uid);
  if (count != count_by_uid_.end() && --count->second == 0) count_by_uid_.erase(count);
  return sessions_.erase(it);
}

bool MessageDispatch::may_change_settings(std::uint32_t caller_uid) const {
  return caller_uid == kRootUid || caller_uid == agent_uid_.load();
}

std::uint32_t MessageDispatch::agent_uid() const { return agent_uid_.load(); }

void MessageDispatch::set_agent_uid(std::uint32_t uid) { agent_uid_.store(uid); }

std::size_t MessageDispatch::session_count() const {
  ReaderLock lock(sessions_mutex_);
  return sessions_.size();
}

std::shared_ptr<DownstreamSession> MessageDispatch::find_session(const std::string& session_id,
                                                                 std::optional<std::uint32_t> owner) const {
  ReaderLock lock(sessions_mutex_);
  for (const auto& [key, entry] : sessions_) {
    if (key.second == session_id && (!owner || *owner == key.first)) return entry.session;
  }
  return nullptr;
}

}  // namespace Vantrel
