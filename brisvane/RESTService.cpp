/*
 * Turns each accepted HTTP request into an archived message and pairs the later reply with it
 * through a table keyed by message id. handle_request checks the request, enters it in the table
 * and only then sends it; the reply, a failed send or the time-out thread afterwards removes the
 * entry and completes the invocation. The table, the deadline queue, the id counter and the stop
 * flag share one mutex, which is released before an invocation is completed. The answer port must
 * close before the rest of the service is torn down.
 */
#include "brisvane/RESTService.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include "brisvane/JsonConversion.h"
#include "base/JsonText.h"
#include "brisvane/RequestDictionary.h"
#include "brisvane/RouteTable.h"

namespace Vantrel {

using Platform::PropertyList;

namespace {

const int kMinStatus = 100;
const int kMaxStatus = 599;

// Reads leading white space, one optional sign and then digits up to the first other character: "
// 404 Not Found" gives 404, "-7" gives -7, and "abc" or an empty text gives 0. The limit is tested
// before multiplying, so a long digit run ends at the 64-bit minimum or maximum instead of
// overflowing.
int64_t text_integer(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return negative ? std::numeric_limits<int64_t>::min()
                                                                                 : std::numeric_limits<int64_t>::max();
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

int64_t reply_status(const PropertyList& reply) {
  const PropertyList* status = reply.find("status");
  if (!status) return 0;
  switch (status->kind()) {
    case PropertyList::Kind::kInteger: return status->integer_value();
    case PropertyList::Kind::kReal: {
      const double real = status->real_value();
      // The bound lies below 2^63 (about 9.22e18), which keeps the cast defined; NaN and
      // infinities count as no status. 200.9 becomes 200.
      if (!std::isfinite(real) || std::fabs(real) > 9.0e18) return 0;
      return static_cast<int64_t>(real);
    }
    case PropertyList::Kind::kBool: return status->bool_value() ? 1 : 0;
    case PropertyList::Kind::kString: return text_integer(status->text());
    default: return 0;
  }
}

std::shared_ptr<RESTService> RESTService::create(std::shared_ptr<Platform::MessagePorts> ports,
                                                 std::shared_ptr<Platform::SystemLogSink> log, Options options) {
  // The shared_ptr must exist before handlers are registered, because they use shared_from_this.
  // The constructor has already started the time-out thread, so the failure path below relies on
  // the destructor to stop and join it.
  std::shared_ptr<RESTService> service(new RESTService(std::move(ports), std::move(log), std::move(options)));
  std::string error;
  // The destructor closes the port (waiting for a running callback) before
  // anything else goes, so the callback may use the service plainly; holding
  // it strongly could make the port's own thread destroy it.
  RESTService* raw = service.get();
  service->local_port_ = service->ports_->create_local(
      kAnswerPortName, [raw](int32_t message_id, const std::string& data) { raw->answer_port_callback(message_id, data); },
      &error);
  if (!service->local_port_) {
    service->log_->log("Can't create proxy response port.");
    return nullptr;
  }
  return service;
}

RESTService::RESTService(std::shared_ptr<Platform::MessagePorts> ports, std::shared_ptr<Platform::SystemLogSink> log,
                         Options options)
    : ports_(std::move(ports)),
      log_(std::move(log)),
      options_(std::move(options)),
      timeout_slack_(std::min<std::chrono::milliseconds>(options_.request_timeout / 20, std::chrono::milliseconds(100))),
      http_port_(options_.http_port) {
  // Started in the body, when every member the loop reads is initialized. The slack above is a
  // twentieth of the time-out, at most 100 ms: 1 s gives 50 ms, and 10 s would give 500 ms but is
  // capped at 100.
  timeout_thread_ = std::thread([this] { timeout_loop(); });
}

RESTService::~RESTService() {
  // The port first: no reply can arrive while the table goes away.
  local_port_.reset();
  {
    // Setting the flag under the lock keeps it from falling between the loop's test and its wait,
    // where the notification would be lost and join would hang.
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timeout_thread_.joinable()) timeout_thread_.join();
}

int32_t RESTService::next_message_id() {
  MutexLock lock(mutex_);
  // Counted unsigned and handed out signed, so 2147483647 is followed by -2147483648; negative ids
  // and 0 are ordinary ids.
  return static_cast<int32_t>(++last_message_id_);
}

void RESTService::set_next_message_id_for_testing(int32_t id) {
  MutexLock lock(mutex_);
  // One less, because next_message_id increments before it returns. An id of 0 stores 4294967295,
  // which then wraps to 0.
  last_message_id_ = static_cast<uint32_t>(id) - 1u;
}

std::size_t RESTService::outstanding() const {
  MutexLock lock(mutex_);
  return outstanding_.size();
}

void RESTService::add_handler_for_web_server(HttpServer& server, const std::string& selector_name) {
  const Route route = route_for_selector_name(selector_name);
  const HttpRequestKind kind = route.method == "GET" || route.method == "DELETE" ? HttpRequestKind::kNoBody
                                                                                 : HttpRequestKind::kInMemory;
  // Weak, so that handlers held by the server do not keep the service alive; a request arriving
  // after it is gone gets 503.
  std::weak_ptr<RESTService> weak = shared_from_this();
  // The handler keeps the pattern without anchors, since path_id_parameters compares it with the
  // path element by element; only the server's copy gets them.
  auto handler = [weak, path_regex = route.path_regex, selector_name](const HttpRequest& request,
                                                                      HttpServer::Completion completion) {
    if (auto self = weak.lock()) {
      self->handle_request(request, path_regex, selector_name, std::move(completion));
    } else {
      completion(HttpResponse{503, "application/json", ipc_error_body("Shutting down."), {}});
    }
  };
  if (!route.path_regex) {
    server.add_handler(route.method, route.path, kind, std::move(handler));
  } else {
    // Anchored at both ends: extra leading segments must not reach an id route.
    server.add_handler_for_pattern(route.method, "\\A" + *route.path_regex + "\\z", kind, std::move(handler));
  }
}

void RESTService::handle_request(const HttpRequest& request, const std::optional<std::string>& path_regex,
                                 const std::string& selector_name, HttpServer::Completion completion) {
  // Checked before an id is taken or anything is sent, so a refused request uses no slot and never
  // reaches the session owner.
  if (std::optional<std::string> reason = refusal_reason(request, http_port_.load(), options_.origins)) {
    Json::Value body(Json::objectValue);
    body["error"] = *reason;
    completion(HttpResponse{403, "application/json", compact_json_utf8(body), {}});
    return;
  }
  PropertyList dictionary = request_dictionary(request, path_regex);
  const int32_t id = next_message_id();
  auto invocation = std::make_shared<RequestInvocation>(
      std::move(dictionary), id, invocation_completion_block(request.method, request.path, std::move(completion), log_));
  bool full = false;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    // With a limit of 4096, the 4097th waiting request is turned away. An id still in use after
    // the counter wrapped is treated alike, because emplace would keep the old entry and the reply
    // would go to the wrong request.
    if (outstanding_.size() >= options_.max_outstanding || outstanding_.count(id) > 0) {
      full = true;
    } else {
      // The clock is read under the lock: two threads could otherwise append their deadlines out
      // of order, and the loop looks only at the front.
      const auto deadline = std::chrono::steady_clock::now() + options_.request_timeout;
      outstanding_.emplace(id, Entry{invocation, deadline});
      // The thread needs waking only if it may be waiting without a deadline. A new deadline
      // behind others is never the earliest.
      wake = deadlines_.empty();
      deadlines_.emplace_back(deadline, id);
    }
  }
  if (full) {
    invocation->complete(503, std::nullopt, ipc_error_body("Too many outstanding requests."));
    return;
  }
  if (wake) wake_.notify_all();
  invoke_selector(invocation, selector_name);
}

void RESTService::invoke_selector(const std::shared_ptr<RequestInvocation>& invocation,
                                  const std::string& selector_name) {
  const std::string archive = invocation->archive_for_selector(selector_name);
  // The entry is already in the table, because the reply can arrive on the port's thread before
  // send returns.
  const Platform::MessagePortSendResult result = ports_->send(
      kRequestPortName, invocation->message_id(), archive, options_.send_timeout, options_.receive_timeout);
  if (result == Platform::MessagePortSendResult::kSuccess) return;
  // The bridge answers itself: the entry goes, so it holds no slot until the
  // deadline; a reply that still comes is then logged as for an unknown id.
  take(invocation->message_id());
  if (result == Platform::MessagePortSendResult::kIsInvalid) {
    invocation->complete(502, std::nullopt, ipc_error_body("Can't open port."));
  } else {
    invocation->complete(500, std::nullopt, ipc_error_body(static_cast<int64_t>(result)));
  }
}

// Finds and removes in one locked step, so when a reply and a time-out compete for an id, just one
// of them gets the invocation and the other finds nothing.
std::shared_ptr<RequestInvocation> RESTService::take(int32_t message_id) {
  MutexLock lock(mutex_);
  auto it = outstanding_.find(message_id);
  if (it == outstanding_.end()) return nullptr;
  std::shared_ptr<RequestInvocation> invocation = std::move(it->second.invocation);
  outstanding_.erase(it);
  return invocation;
}

void RESTService::answer_port_callback(int32_t message_id, const std::string& data) {
  std::optional<PropertyList> reply = Platform::decode_archive(data);
  handle_response(reply, message_id);
}

void RESTService::handle_response(const std::optional<PropertyList>& reply, int32_t message_id) {
  std::shared_ptr<RequestInvocation> invocation = take(message_id);
  if (!invocation) {
    log_->log("Ignored response for an unknown request with id " + std::to_string(message_id) + ".");
    return;
  }
  // The entry is already taken, so each rejected reply must be answered here; the time-out thread
  // would no longer find the request.
  const auto invalid = [&] { invocation->complete(502, std::nullopt, ipc_error_body("Invalid reply.")); };
  if (!reply || !reply->is_dictionary()) return invalid();
  const int64_t status = reply_status(*reply);
  // Also catches the 0 that reply_status gives for a missing or unreadable status, and the 1 or 0
  // of a boolean. The range makes the later cast to int lossless.
  if (status < kMinStatus || status > kMaxStatus) return invalid();
  const PropertyList* body = reply->find("body");
  if (!body || !(body->is_dictionary() || body->is_array())) return invalid();
  std::optional<Json::Value> json = property_list_to_json(*body);
  if (!json) return invalid();
  SessionIdValue session_id;
  if (const PropertyList* id = reply->find("os_session_id")) session_id = *id;
  invocation->complete(static_cast<int>(status), session_id, compact_json_utf8(*json));
}

void RESTService::timeout_loop() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    if (deadlines_.empty()) {
      // Woken by the first new deadline or by the destructor; a spurious wake-up just runs the
      // tests again.
      wake_.wait(lock.native());
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    // With deadlines at 10.00 s and 10.06 s and a slack of 100 ms, the thread wakes at 10.10 s and
    // ends both in one pass.
    if (now < deadlines_.front().first) {
      // A little late, so that one wake-up ends the deadlines that fall
      // close together instead of one each under steady traffic.
      wake_.wait_until(lock.native(), deadlines_.front().first + timeout_slack_);
      continue;
    }
    std::vector<std::shared_ptr<RequestInvocation>> expired;
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
      const auto [deadline, id] = deadlines_.front();
      deadlines_.pop_front();
      auto it = outstanding_.find(id);
      // A pair stays queued after its request was answered, and its id may since belong to a newer
      // request. Comparing the deadline as well keeps the old pair from ending that one early.
      if (it != outstanding_.end() && it->second.deadline == deadline) {
        expired.push_back(std::move(it->second.invocation));
        outstanding_.erase(it);
      }
    }
    if (expired.empty()) continue;
    lock.unlock();
    log_->log("There were " + std::to_string(expired.size()) + " requests that timed out.");
    for (const auto& invocation : expired) invocation->complete(504, std::nullopt, ipc_error_body("Request timed out."));
    // Drops these references while unlocked, so that destroying an invocation and what it holds
    // does not happen under the mutex.
    expired.clear();
    lock.lock();
  }
}

}  // namespace Vantrel
