/*
 * Archives a request for sending and turns its answer into an HTTP response. complete() only
 * forwards to the stored block; the one from invocation_completion_block() does the work. It
 * decides under a lock whether this is the first call, has session_cookie() judge the id, then
 * passes the answer on or replaces it with a 502 error.
 */
#include "brisvane/RequestInvocation.h"

#include <json/value.h>

#include "brisvane/JsonConversion.h"
#include "base/JsonText.h"
#include "base/Mutex.h"

namespace Vantrel {

namespace {

const char* const kCookieName = "os_session_id";
// A past expiry makes the browser drop the cookie. Path=/ has to match the path used when setting
// it, or the stored cookie would stay.
const char* const kDeletionCookie = "os_session_id=###; Path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT";

// RFC 6265 cookie-octet: visible ASCII except blank, '"', ',', ';' and '\'.
bool cookie_octet(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E);
}

}  // namespace

RequestInvocation::RequestInvocation(Platform::PropertyList request, int32_t message_id, Block block)
    : request_(std::move(request)), message_id_(message_id), block_(std::move(block)) {}

std::string RequestInvocation::archive_for_selector(const std::string& selector_name) const {
  Platform::PropertyList copy = request_;
  copy.set("SEL", Platform::PropertyList::string(selector_name));
  return Platform::encode_archive(copy);
}

void RequestInvocation::complete(int status, const SessionIdValue& session_id, const std::string& json_body) {
  block_(status, session_id, json_body);
}

std::optional<std::string> session_cookie(const SessionIdValue& session_id, bool* refused) {
  *refused = false;
  if (!session_id) return std::nullopt;
  if (session_id->is_null()) return std::string(kDeletionCookie);
  // A non-string or empty id means no cookie, not a refusal, so the answer still goes out with its
  // own status.
  if (!session_id->is_string() || session_id->text().empty()) return std::nullopt;
  // A ';' in an id such as "a;b" would end the cookie value and turn the rest into attributes.
  for (char c : session_id->text()) {
    if (!cookie_octet(static_cast<unsigned char>(c))) {
      *refused = true;
      return std::nullopt;
    }
  }
  return std::string(kCookieName) + "=" + session_id->text() + "; Path=/; HttpOnly; ";
}

RequestInvocation::Block invocation_completion_block(const std::string& method, const std::string& path,
                                                     HttpServer::Completion completion,
                                                     std::shared_ptr<Platform::SystemLogSink> log) {
  struct State {
    Mutex mutex;  // a leaf lock
    std::optional<std::size_t> first_length GUARDED_BY(mutex);  // only the length is ever logged
  };
  // Copying a std::function copies its captures; through the shared pointer, all copies of the
  // block agree on which call came first.
  auto state = std::make_shared<State>();
  return [state, method, path, completion = std::move(completion), log = std::move(log)](
             int status, const SessionIdValue& session_id, const std::string& body) {
    std::optional<std::size_t> earlier;
    {
      // Checking and recording form one locked step, so only one of two simultaneous calls finds
      // no earlier length. Logging and completing run after the lock is released.
      MutexLock lock(state->mutex);
      earlier = state->first_length;
      // An empty first body counts too: the optional then holds 0, not nothing.
      if (!earlier) state->first_length = body.size();
    }
    if (earlier) {
      // Only the length: bodies may carry session data.
      log->log("Already received a response for " + method + " " + path);
      log->log("First response was: {length = " + std::to_string(*earlier) + "}");
      return;
    }
    HttpResponse response;
    response.content_type = "application/json";
    bool refused = false;
    std::optional<std::string> cookie = session_cookie(session_id, &refused);
    if (refused) {
      response.status = 502;
      response.body = ipc_error_body("Invalid session id.");
    } else {
      response.status = status;
      response.body = body;
      if (cookie) response.headers.emplace_back("Set-Cookie", *cookie);
    }
    completion(std::move(response));
  };
}

std::string ipc_error_body(const std::string& text) {
  Json::Value body(Json::objectValue);
  body["IPC_Error"] = text;
  return compact_json_utf8(body);
}

std::string ipc_error_body(int64_t code) {
  Json::Value body(Json::objectValue);
  body["IPC_Error"] = Json::Int64(code);
  return compact_json_utf8(body);
}

}  // namespace Vantrel
