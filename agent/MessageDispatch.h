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
// The event loop sessions run on is not owned here: its owner (the Engine)
// installs it, keeps it alive and running while sessions use it, and takes
// it away with reset() before it goes.
//
// One object for the whole process (instance()). All methods may be called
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
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "agent/ResultRegistry.h"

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
  // Setting: live sessions of all users together (a value below 1 counts as
  // the default). A signed-in session holds a few descriptors (libcurl's
  // socket pair and its connections): the default keeps them inside the
  // usual limit of 1024 open files.
  static constexpr const char* kMaxSessionsKey = "max_sessions";
  static constexpr std::int64_t kDefaultMaxSessions = 256;

  // The process's dispatcher, made on first use.
  static MessageDispatch& instance();

  MessageDispatch();
  ~MessageDispatch();
  MessageDispatch(const MessageDispatch&) = delete;
  MessageDispatch& operator=(const MessageDispatch&) = delete;

  // Stores `handler` under `name`, replacing an earlier one.
  void register_handler(const std::string& name, NamedHandler handler);

  // The event loop new sessions are created on; until one is set (and after
  // reset) "start" throws std::runtime_error. Also reads "max_sessions"
  // (default stored when absent). REQUIRES: `event_loop` stays alive until
  // reset() has returned.
  void set_event_loop(boost::asio::io_context& event_loop);
  // Forgets the event loop; the open sessions keep theirs.
  void clear_event_loop();
  // Null when none is set.
  boost::asio::io_context* event_loop() const;

  // The segment caches of the sessions started from now on, and the limit
  // that get_prefs and "set_prefs" read and change (may be null: then
  // "start" throws std::runtime_error). The Engine sets its own.
  void set_cache_registry(std::shared_ptr<SegmentCacheRegistry> registry);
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

  // REQUIRES: sessions_mutex_ held (shared is enough).
  std::shared_ptr<DownstreamSession> lookup_locked(const std::string& session_id, std::uint32_t caller_uid) const;
  // Whether `uid` may open one more session.
  bool room_for_locked(std::uint32_t uid) const;
  // REQUIRES: sessions_mutex_ held exclusively. Keep count_by_uid_ in step.
  void insert_locked(SessionKey key, SessionEntry entry);
  std::map<SessionKey, SessionEntry>::iterator erase_locked(std::map<SessionKey, SessionEntry>::iterator it);

  mutable std::mutex handlers_mutex_;  // guards handlers_
  std::map<std::string, NamedHandler> handlers_;

  // Guards sessions_, count_by_uid_, event_loop_ and max_sessions_. Every
  // request looks its session up, so lookups share it; only changes of the
  // table take it alone.
  mutable std::shared_mutex sessions_mutex_;
  boost::asio::io_context* event_loop_ = nullptr;  // not owned
  std::size_t max_sessions_ = kDefaultMaxSessions;
  std::map<SessionKey, SessionEntry> sessions_;
  std::map<std::uint32_t, std::size_t> count_by_uid_;  // entries of sessions_ per owner uid

  // Guards cache_registry_; a leaf lock (the registry's limit is atomic), so
  // get_prefs never waits for the sessions table.
  mutable std::shared_mutex registry_mutex_;
  std::shared_ptr<SegmentCacheRegistry> cache_registry_;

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
