#pragma once
// Parsing and routing of client requests. A request is one JSON object in one
// of two forms:
//   session form:  exactly "session_id" and one message,
//                  {"session_id": S, "fetch": {"data_id": D, "location": L}}
//   OS-user form:  "os_user_id" and "logout", without "session_id",
//                  {"os_user_id": U, "logout": {}}
// The router answers with result ids of the dispatcher's registry; some
// requests get no answer at all.
//
// Stateless; every function may be called from any thread, several at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

#include "platform/launch/LaunchJob.h"

namespace Vantrel {

struct LaunchSocketRouting;
class MessageDispatch;

// One parsed request. An invalid request has a null `root` and empty fields,
// so it routes to no answer.
struct ClientRequest {
  ClientRequest() = default;
  explicit ClientRequest(const std::string& text);

  Json::Value root;        // the whole text; null when nothing was parsed
  std::string session_id;  // "session_id"; empty when absent
  std::string os_user_id;  // "os_user_id"; empty when absent
  std::string name;        // the message name; empty when absent
  Json::Value params;      // the message's value; null when absent
};

// Parses `text` (comments allowed). Never throws.
ClientRequest parse_client_request(const std::string& text);

// The fast reader parse_client_request tries first: the value of an object
// text in the plain form clients write (printable ASCII strings without
// escapes, integers of at most nine digits, true, false, null, shallow
// nesting, no comments, nothing after the object), exactly as jsoncpp's
// classic reader reads it; nullopt for every other text. Never throws.
std::optional<Json::Value> read_plain_request(std::string_view text);

class GlobalMessageDispatch {
 public:
  using Reply = std::function<void(unsigned long long result_id)>;

  // Status texts of the replies made here.
  static constexpr const char* kOk = "OK";
  static constexpr const char* kInvalidSession = "Invalid session id specified.";
  static constexpr const char* kTooManySessions = "Too many open sessions.";
  static constexpr int kTooManySessionsStatus = 429;
  static constexpr const char* kNoHandlers = "No Handlers found.";
  static constexpr const char* kNotifications = "Notifications";
  static constexpr const char* kPrefs = "Prefs";
  // An operation that failed inside the agent: 500 with the failure text as
  // its one parameter.
  static constexpr const char* kRequestFailed = "Request failed.";

  // Parses and routes one request from the user `caller_uid` to `dispatch`.
  // Returns once the operation has started; `reply` is called at most once,
  // on whatever thread completes the operation, or dropped uncalled when the
  // request gets no answer. Never throws: a failure inside an operation is
  // answered with 500 (unless the operation had already answered).
  static void async_evaluate(MessageDispatch& dispatch, const std::string& text, std::uint32_t caller_uid,
                             Reply reply);
  // The same for a request that came in on the socket from `peer`.
  static void async_evaluate(MessageDispatch& dispatch, const std::string& text,
                             const Platform::PeerCredentials& peer, Reply reply);
  // The same for a request that came in on the socket from `peer`, answered
  // with the reply text itself (JSON ending in "\n"): an answer made for one
  // reply is written without a record in the registry.
  using TextReply = std::function<void(std::string text)>;  // the same type as LaunchSocketRouting's
  static void async_evaluate_to_text(MessageDispatch& dispatch, const std::string& text,
                                     const Platform::PeerCredentials& peer, TextReply reply);
  // The same for the agent's own user (the engine's function interface).
  static void async_evaluate(MessageDispatch& dispatch, const std::string& text, Reply reply);

  // The socket server's routing: evaluates with the peer's credentials and
  // writes reply texts (list replies made as text, every other one the text
  // of its record in the dispatcher's registry). REQUIRES: `dispatch`
  // outlives the routing.
  static LaunchSocketRouting socket_routing(MessageDispatch& dispatch);
};

}  // namespace Vantrel
