#pragma once
// The agent's one dispatcher: the table of open client sessions, the table of
// named message handlers, the result registry and the event loop new sessions
// run on. The request router calls it for every client request.
//
// Every request carries the user id of its sender. Sessions are keyed by
// (user id, session id): each user has a namespace of session ids of their
// own and never sees, nor blocks, another user's sessions. "logout" ends only
// the caller's own sessions unless the caller is root. A user has at most
// kMaxSessionsPerUid live sessions, and all users together at most the
// "max_sessions" setting, so that idle sessions cannot take every descriptor
// or byte the working ones need.
//
// The running engine's context (its event loop, settings and cache registry)
// is not owned here: the Engine attaches it, keeps its loop alive and running
// while sessions use it, and takes it away with reset() before it goes.
//
// One object for the whole process, made before any engine: the program
// (AgentProgram.cpp) and the engine's C entry points look it up (instance())
// and hand it to their Engine; nothing else does. All methods may be called
// from any thread. Lock order: `sessions_mutex_` before a session's locks
// (pause and unpause are called under it); `handlers_mutex_` and
// `sessions_mutex_` are never held together; no lock of this object is held
// while a named handler, a session's get_notifications or a reply runs. The
// result registry locks itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "agent/EngineContext.h"
#include "agent/ResultRegistry.h"
#include "base/Mutex.h"

namespace boost::asio {
class io_context;
}

namespace Vantrel {

class DownstreamSession;
class SegmentCacheRegistry;

class MessageDispatch {
 public:
  // Called at most once with a result id; dropped uncalled for no answer.
  using Reply = std::function<void(unsigned long long result_id)>;
  // Called once with a reply list: empty for the shared 200 "OK".
  using ListReply = std::function<void(std::vector<std::string>)>;
  // A named handler answers through `reply`, or drops it for no answer.
  using NamedHandler =
      std::function<void(std::shared_ptr<DownstreamSession> session, const Json::Value& params, Reply reply)>;

  static constexpr std::uint32_t kRootUid = 0;
  static constexpr std::size_t kMaxSessionsPerUid = 64;

  // The process's dispatcher, made on first use: for the engine's C entry
  // points and the program that owns the engine; everything else is handed it.
  static MessageDispatch& instance();

  MessageDispatch();
  ~MessageDispatch();
  MessageDispatch(const MessageDispatch&) = delete;
  MessageDispatch& operator=(const MessageDispatch&) = delete;

  // Stores `handler` under `name`, replacing an earlier one.
  void register_handler(const std::string& name, NamedHandler handler);

  // The running engine: sessions started from now on run on its event loop
  // and use its cache registry, whose limit get_prefs reads; its settings
  // bound the sessions of all users. Until one is attached (and after
  // reset) "start" throws std::runtime_error. REQUIRES: `engine->loop`
  // stays alive until reset() has returned; `engine->results` is results().
  void attach(std::shared_ptr<const EngineContext> engine) EXCLUDES(sessions_mutex_, registry_mutex_);
  // Forgets the engine; the open sessions keep their loop and caches.
  void detach() EXCLUDES(sessions_mutex_, registry_mutex_);
  // The event loop of the attached engine; null when none is.
  boost::asio::io_context* event_loop() const;
  // The cache registry of the attached engine; null when none is.
  std::shared_ptr<SegmentCacheRegistry> cache_registry() const;

  // Keep-alive mode (the agent keeps running while idle): sessions started
  // from now on never time out. Off until set; reset turns it off.
  void set_keep_alive(bool keep_alive);

  // With a non-empty "os_user_id" parameter: builds a new session for that OS
  // user, owned by `caller_uid`, then stops the caller's session open under
  // `session_id` (if any) and puts the new one in its place. Returns false,
  // changing nothing, when that would give the caller more than
  // kMaxSessionsPerUid sessions or all users more than "max_sessions". A
  // session that cannot be built throws and leaves the table as it was.
  bool start(const std::string& session_id, const Json::Value& params, std::uint32_t caller_uid);

  // Whether `session_id` is open for `caller_uid`.
  bool is_open(const std::string& session_id, std::uint32_t caller_uid) const;

  // Stops and removes the session, when open for the caller.
  void end(const std::string& session_id, std::uint32_t caller_uid);

  // Collects the session's notifications ("wait_ms", "ack_id"); a session
  // that is not open for the caller answers an empty list.
  void get_notifications(const std::string& session_id, const Json::Value& params, ListReply reply,
                         std::uint32_t caller_uid);

  // Answers one text: the compact JSON of the settings asked for by name in
  // the `params` array, "null" when none is known, plus "\n".
  void get_prefs(const std::string& session_id, const Json::Value& params, const ListReply& reply);

  // Runs the handler of `name` with the caller's session. False when the
  // session is not open for the caller or no handler has that name.
  bool dispatch_named(const std::string& session_id, const std::string& name, const Json::Value& params,
                      Reply reply, std::uint32_t caller_uid);

  // Stops and removes every session of `os_user_id` that the caller owns
  // (every one of them for root).
  void logout(const std::string& os_user_id, std::uint32_t caller_uid);

  // The idle timer of `session` expired: stops it and removes it, unless its
  // id has meanwhile been given to another session.
  void session_timeout_handler(const std::shared_ptr<DownstreamSession>& session);

  // System sleep and wake: pause and resume every session's timers.
  void on_system_will_sleep();
  void on_wake_from_sleep();

  // Shutdown: forgets the handlers, destroys the sessions, forgets the event
  // loop and the cache registry and resets the result registry.
  void reset();

  void set_session_timeout(const std::string& session_id, std::chrono::microseconds timeout);
  void notify_session(const std::string& session_id, std::string text);

  // Who may change the agent's settings ("set_prefs"): root and the user the
  // agent runs as.
  bool may_change_settings(std::uint32_t caller_uid) const;
  std::uint32_t agent_uid() const;
  // Tests stand in another user for the agent's own.
  void set_agent_uid(std::uint32_t uid);

  ResultRegistry& results() { return results_; }

  // Number of open sessions, for tests and diagnostics.
  std::size_t session_count() const;
  // The session under `session_id` of `owner` (of any owner when none is
  // given); null when none.
  std::shared_ptr<DownstreamSession> find_session(const std::string& session_id,
                                                  std::optional<std::uint32_t> owner = std::nullopt) const;

 private:
  struct SessionEntry {
    std::shared_ptr<DownstreamSession> session;
    std::uint32_t owner_uid = 0;
  };
  using SessionKey = std::pair<std::uint32_t, std::string>;  // (owner uid, session id)

  std::shared_ptr<DownstreamSession> lookup_locked(const std::string& session_id, std::uint32_t caller_uid) const
      REQUIRES_SHARED(sessions_mutex_);
  // Whether `uid` may open one more session.
  bool room_for_locked(std::uint32_t uid) const REQUIRES_SHARED(sessions_mutex_);
  // Keep count_by_uid_ in step.
  void insert_locked(SessionKey key, SessionEntry entry) REQUIRES(sessions_mutex_);
  std::map<SessionKey, SessionEntry>::iterator erase_locked(std::map<SessionKey, SessionEntry>::iterator it)
      REQUIRES(sessions_mutex_);

  mutable Mutex handlers_mutex_;
  std::map<std::string, NamedHandler> handlers_ GUARDED_BY(handlers_mutex_);

  // Every request looks its session up, so lookups share it; only changes of
  // the table take it alone.
  mutable SharedMutex sessions_mutex_;
  std::shared_ptr<const EngineContext> engine_ GUARDED_BY(sessions_mutex_);
  std::size_t max_sessions_ GUARDED_BY(sessions_mutex_) = AgentSettings::kDefaultMaxSessions;
  std::map<SessionKey, SessionEntry> sessions_ GUARDED_BY(sessions_mutex_);
  // Entries of sessions_ per owner uid.
  std::map<std::uint32_t, std::size_t> count_by_uid_ GUARDED_BY(sessions_mutex_);

  // A leaf lock (the registry's limit is atomic), so get_prefs never waits
  // for the sessions table.
  mutable SharedMutex registry_mutex_;
  std::shared_ptr<SegmentCacheRegistry> cache_registry_ GUARDED_BY(registry_mutex_);

  ResultRegistry results_;
  std::atomic<std::uint32_t> agent_uid_;
  std::atomic<bool> keep_alive_{false};
};

// Parameter readers. A parameters value that is not an object has no
// members; a member of another kind than asked for counts as absent, so no
// client value can make them throw.
// A JSON string.
std::optional<std::string> string_parameter(const Json::Value& params, const char* name);
// A JSON integer or boolean (1, 0) within the signed 32-bit range.
std::optional<std::int32_t> int32_parameter(const Json::Value& params, const char* name);
// A JSON integer or boolean (1, 0) within the unsigned 64-bit range.
std::optional<std::uint64_t> uint64_parameter(const Json::Value& params, const char* name);

}  // namespace Vantrel
