#pragma once
// One forwarded HTTP request: its request dictionary, its message id and the
// completion that turns the session owner's answer into the HTTP response.
//
// Thread safety: all methods may be called from any thread; complete() may
// run more than once (the bridge's own error, then a late reply), and only
// the first call answers the HTTP request.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brisvane/HttpServer.h"
#include "platform/plist/PropertyListArchive.h"
#include "platform/syslog/SystemLogSink.h"

namespace Vantrel {

// The session cookie of an answer: absent (no cookie), null (clear it) or
// a text (set it when not empty).
using SessionIdValue = std::optional<Platform::PropertyList>;

class RequestInvocation {
 public:
  // (status, session id, JSON body text)
  using Block = std::function<void(int status, const SessionIdValue& session_id, const std::string& body)>;

  RequestInvocation(Platform::PropertyList request, int32_t message_id, Block block);

  const Platform::PropertyList& request() const { return request_; }
  int32_t message_id() const { return message_id_; }

  // The request dictionary with "SEL" = `selector_name`, archived.
  std::string archive_for_selector(const std::string& selector_name) const;

  // Answers with `body` written as compact JSON.
  void complete(int status, const SessionIdValue& session_id, const std::string& json_body);

 private:
  const Platform::PropertyList request_;
  const int32_t message_id_;
  const Block block_;
};

// The cookie value for a session id: "os_session_id=<id>; Path=/; HttpOnly; "
// or, for null, the deletion form; nullopt for no cookie. A session id with
// characters outside the cookie-value set is refused: *refused becomes true.
std::optional<std::string> session_cookie(const SessionIdValue& session_id, bool* refused);

// The completion block for one HTTP request: the first call builds the data
// response (application/json, with the session cookie) and hands it to
// `completion`; later calls only log "Already received a response for ..."
// and "First response was: ...".
RequestInvocation::Block invocation_completion_block(const std::string& method, const std::string& path,
                                                     HttpServer::Completion completion,
                                                     std::shared_ptr<Platform::SystemLogSink> log);

// {"IPC_Error": <value>} as JSON text.
std::string ipc_error_body(const std::string& text);
std::string ipc_error_body(int64_t code);

}  // namespace Vantrel
