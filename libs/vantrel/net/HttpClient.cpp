/*
 * Starts HTTP transfers as tasks, remembers each one in a registry until it completes or is
 * cancelled, and writes requests and responses to the log. The async_request overloads all lead to
 * start, which logs the request, registers the task and then launches it with a completion step.
 * That step removes the entry, logs the response and runs the caller's callback. The registry is
 * the state shared between threads, so it is changed under its mutex, while tasks are started and
 * cancelled outside it. Bodies and headers pass through the masking helpers before they are
 * logged.
 */
#include "vantrel/net/HttpClient.h"

#include <json/json.h>

#include "base/JsonText.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/diagnostic/Masking.h"

namespace Vantrel::Net {

namespace {

// The mask has a fixed length, so a dump does not show how long the hidden value was.
const char kHidden[] = "************";

// Hides the string values of credential members anywhere in a parsed body.
void mask_json(Json::Value& value) {
  // Changes the tree in place and recurses through objects and arrays. For example,
  // {"user":{"password":"a","id":7}} keeps the id, and only the password text is replaced. A
  // credential name that holds an object or array is walked like other members.
  if (value.isObject()) {
    for (const auto& name : value.getMemberNames()) {
      Json::Value& member = value[name];
      if ((name == "password" || name == "token" || name == "short_lived_token") && member.isString()) {
        member = kHidden;
      } else {
        mask_json(member);
      }
    }
  } else if (value.isArray()) {
    for (auto& item : value) mask_json(item);
  }
}

// Chooses what a dump shows of a body. The type is matched as a substring, so "application/json;
// charset=utf-8" counts as JSON. Parsed JSON is written out again after masking, so its layout can
// differ from the bytes on the wire.
std::string body_text(const std::map<std::string, std::string>& headers, const std::string& body) {
  const auto type = headers.find("Content-Type");
  if (type != headers.end() && type->second.find("application/json") != std::string::npos) {
    // Text that does not parse, or nests too deep, is dumped raw.
    std::optional<Json::Value> root = parse_json(body, JsonParseMode::ClassicWithComments);
    if (!root) return body;
    mask_json(*root);
    return Json::StyledWriter().write(*root);
  }
  // Other content is replaced by a fixed phrase, which keeps binary data out of the log; an empty
  // body stays empty.
  return body.empty() ? std::string() : std::string("<body does not contain json data...>");
}

// The logging system's masking, which also knows the session-token member:
// one scanner hides the whole string value, escaped quotes included.
std::string mask_dump(std::string text) {
  if (Log::may_contain_secrets(text)) return Log::mask_secrets(text);
  return text;
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The client must be owned by a
// shared_ptr because start calls shared_from_this.
std::shared_ptr<HttpClient> HttpClient::create(std::shared_ptr<HttpService> service) {
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(service)));
}

HttpClient::HttpClient(std::shared_ptr<HttpService> service) : service_(std::move(service)) {}

HttpClient::~HttpClient() {
  try {
    cancel_all();
  } catch (...) {
    // A destructor never throws; the service outlives its clients, so this
    // only happens on allocation failure.
  }
}

HttpClient::Future HttpClient::async_request(std::shared_ptr<HttpClientRequest> request) {
  return start(std::move(request), nullptr, nullptr, nullptr, false);
}

HttpClient::Future HttpClient::async_request(std::shared_ptr<HttpClientRequest> request,
                                             Callback on_complete) {
  return start(std::move(request), nullptr, nullptr, std::move(on_complete), false);
}

HttpClient::Future HttpClient::async_request(std::shared_ptr<HttpClientRequest> request,
                                             Callback on_headers, Callback on_progress,
                                             Callback on_complete) {
  return start(std::move(request), std::move(on_headers), std::move(on_progress),
               std::move(on_complete), true);
}

// The flag, not the callbacks, selects the form of task start: the overload with three callbacks
// uses the long form even if some of them are empty.
HttpClient::Future HttpClient::start(std::shared_ptr<HttpClientRequest> request,
                                     Callback on_headers, Callback on_progress,
                                     Callback on_complete, bool three_callbacks) {
  log_request(*request);
  auto task = std::make_shared<HttpClientTask>(service_, request);
  {
    MutexLock lock(tasks_mutex_);
    // Registered before the task starts, because completion can run on another thread at once; an
    // entry added afterwards could miss its own removal and stay forever.
    tasks_[request] = task;
  }
  // Weak references keep a running transfer from extending the client's life. If the client is
  // gone at completion, removal and logging are skipped, but the callback still runs.
  std::weak_ptr<HttpClient> weak_client = shared_from_this();
  std::weak_ptr<HttpClientRequest> weak_request = request;
  auto step = [weak_client, weak_request,
               on_complete = std::move(on_complete)](std::shared_ptr<HttpClientResponse> response) {
    auto client = weak_client.lock();
    auto sent = weak_request.lock();
    if (client && sent) {
      {
        MutexLock lock(client->tasks_mutex_);
        // Does nothing if cancel or cancel_all has already taken the entry out.
        client->tasks_.erase(sent);
      }
      client->log_response(*sent, *response);
    }
    // An empty callback is allowed; the future still carries the response.
    if (on_complete) on_complete(response);
  };
  try {
    if (three_callbacks) return task->start(std::move(on_headers), std::move(on_progress), step);
    return task->start(step);
  } catch (...) {
    // The task never ran: take it out again so that a later cancel does not
    // complete a transfer that was never started.
    MutexLock lock(tasks_mutex_);
    auto it = tasks_.find(request);
    // Comparing the task ensures that only the entry made by this call is removed.
    if (it != tasks_.end() && it->second == task) tasks_.erase(it);
    throw;
  }
}

void HttpClient::cancel(const std::shared_ptr<HttpClientRequest>& request) {
  std::shared_ptr<HttpClientTask> task;
  {
    MutexLock lock(tasks_mutex_);
    auto it = tasks_.find(request);
    if (it == tasks_.end()) return;
    // Taking the task out under the lock means that concurrent cancels of one request reach it
    // through the registry only once. The local pointer keeps it alive for the call below, which
    // runs unlocked.
    task = std::move(it->second);
    tasks_.erase(it);
  }
  task->cancel();
}

void HttpClient::cancel_all() {
  std::map<std::shared_ptr<HttpClientRequest>, std::shared_ptr<HttpClientTask>> taken;
  {
    MutexLock lock(tasks_mutex_);
    // The swap empties the registry in one step. Requests registered after it are not part of this
    // round.
    taken.swap(tasks_);
  }
  for (auto& [request, task] : taken) task->cancel();
}

size_t HttpClient::active_count() const {
  MutexLock lock(tasks_mutex_);
  return tasks_.size();
}

std::string HttpClient::format_headers(const HttpClientRequest& request) const {
  std::string text;
  for (const auto& [name, value] : request.headers) {
    text += name + ": " + (name == kClientKeyHeader ? std::string(kHidden) : value) + "\n";
  }
  return text;
}

void HttpClient::log_request(const HttpClientRequest& request) const {
  // Checked first, so that no text is built when the channel is off. Debug logs just the summary
  // line; DebugExtra adds headers and body.
  if (!Log::is_enabled(Log::Debug, Log::kHTTPRequests)) return;
  std::string text = "HTTP REQUEST: " + request.method + " " + request.url.url;
  if (Log::is_enabled(Log::DebugExtra, Log::kHTTPRequests)) {
    const std::string body(request.body.begin(), request.body.end());
    text += "\n*** HEADERS: *** \n" + format_headers(request) + "\n*** BODY: *** \n" +
            body_text(request.headers, body);
    text = mask_dump(std::move(text));
  }
  Log::log_message(Log::Debug, Log::kHTTPRequests, text);
}

void HttpClient::log_response(const HttpClientRequest& request,
                              HttpClientResponse& response) const {
  if (!Log::is_enabled(Log::Debug, Log::kHTTPRequests)) return;
  std::string text = "HTTP RESPONSE: " + std::to_string(response.info.status) +
                     " for request: " + request.url.url;
  // Status 0 means no HTTP status was recorded, so the transfer's error text is logged to explain
  // the outcome.
  if (response.info.status == 0) text += "\n*** ERROR MESSAGE: *** " + response.error_buffer;
  if (Log::is_enabled(Log::DebugExtra, Log::kHTTPRequests)) {
    text += "\n*** BODY: *** \n" + body_text(response.headers, response.body_string()) + "\n";
    text = mask_dump(std::move(text));
  }
  Log::log_message(Log::Debug, Log::kHTTPRequests, text);
}

}  // namespace Vantrel::Net
