/*
 * Runs a loop of single GET requests that a derived client steers through hooks. start() opens an
 * HTTP client and sends the first request. Its completion comes back through on_complete(), is
 * sorted by classify() and goes to on_success() or on_failure(), which either send again or arm
 * the retry timer. Completions and timer expiries carry the generation they were issued under and
 * are dropped once generation_ has moved on. A null request_client means stopped.
 */
#include "vantrel/net/PlatformClient.h"

#include <exception>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "vantrel/diagnostic/Logger.h"
#include "vantrel/net/HttpClientRequest.h"

namespace Vantrel {

namespace {

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8, written as a dotted address.
  if (host.rfind("127.", 0) != 0) return false;
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

// Defined here so that the header needs no asio; the destructor has to stay in this file too,
// where the type is complete.
struct PlatformClient::RetryTimer {
  explicit RetryTimer(boost::asio::io_context& loop) : timer(loop) {}
  boost::asio::steady_timer timer;
};

PlatformClient::PlatformClient(const std::shared_ptr<PlatformClientOwner>& session)
    : owner(session), retry_timer_(std::make_unique<RetryTimer>(session->http_service()->loop)) {}

// Takes no lock: pending handlers hold only weak pointers, so none can be inside the object by
// now. An exception leaving a destructor would end the process.
PlatformClient::~PlatformClient() {
  try {
    if (request_client) request_client->cancel_all();
  } catch (...) {
    // The service went first; its transfers are gone with it.
  }
}

void PlatformClient::start(const std::string& new_client_key, const std::string& new_host,
                           const std::string& new_version) {
  MutexLock lock(mutex_);
  std::shared_ptr<PlatformClientOwner> session = owner.lock();
  // Asked before anything is stopped, so a refusal leaves the running request and its retry
  // untouched.
  if (!prepare_start(session.get(), new_host)) return;
  stop_locked();
  // Reached without an owner when the hook accepts that; the old conversation is then stopped and
  // no new one begins.
  if (!session) return;
  client_key = new_client_key;
  host = new_host;
  version = new_version;
  try {
    // If this throws, request_client is still null from stop_locked(), so running() reports false.
    request_client = Net::HttpClient::create(session->http_service());
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kPlatformClient, "start: no HTTP client: %s", e.what());
    return;
  }
  async_platform_request_locked();
}

void PlatformClient::stop() {
  MutexLock lock(mutex_);
  stop_locked();
}

void PlatformClient::stop_locked() {
  // Cancelling cannot recall a handler that is already queued; the new number makes such a handler
  // return without effect.
  ++generation_;
  retry_timer_->timer.cancel();
  if (!request_client) return;
  std::shared_ptr<Net::HttpClient> client = std::move(request_client);
  request_client.reset();
  try {
    client->cancel_all();
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kPlatformClient, "stop: cancel failed: %s", e.what());
  }
}

std::string PlatformClient::url() const {
  MutexLock lock(mutex_);
  return url_locked();
}

void PlatformClient::async_platform_request() {
  MutexLock lock(mutex_);
  async_platform_request_locked();
}

// Taking a new generation also disowns a wait that is still armed: one armed under 7 finds 8 when
// it expires and sends nothing.
void PlatformClient::async_platform_request_locked() {
  if (!request_client || owner.expired()) return;
  const std::uint64_t generation = ++generation_;

  std::shared_ptr<Net::HttpClientRequest> request = Net::HttpClientRequest::GET(url_locked());
  // A refused key does not hold back the request; it goes out without that header.
  if (may_carry_client_key(request->url)) {
    request->headers[kClientKeyHeader] = client_key;
  } else {
    Log::log_printf(Log::Warn, Log::kPlatformClient, "not sending the client key in clear to %s",
                    request->url.host.c_str());
  }
  request->headers[kClientVersionHeader] = version;
  request->max_body_bytes = kMaxAnswerBytes;
  // A positive override wins; otherwise the client's own seconds count, so 80 becomes 80000 ms.
  request->timeout_ms = timing_.request_timeout.count() > 0
                            ? static_cast<int64_t>(timing_.request_timeout.count())
                            : static_cast<int64_t>(timeout_seconds()) * 1000;

  Log::log_printf(Log::DebugExtra, Log::kPlatformClient, "async_platform_request issuing async_request: %s",
                  request->url.url.c_str());
  // Needs a shared_ptr owner already in place, so no request can be issued from a constructor.
  std::weak_ptr<PlatformClient> weak_self = shared_from_this();
  try {
    request_client->async_request(request, [weak_self, generation](std::shared_ptr<Net::HttpClientResponse> response) {
      if (std::shared_ptr<PlatformClient> self = weak_self.lock()) self->on_complete(generation, response);
    });
  } catch (const std::exception& e) {
    // Only a service that is gone gets here; stay stopped until the next start.
    Log::log_printf(Log::Error, Log::kPlatformClient, "async_platform_request failed: %s", e.what());
    stop_locked();
  }
}

void PlatformClient::on_complete(std::uint64_t generation,
                                 const std::shared_ptr<Net::HttpClientResponse>& response) {
  // Held until the lock is released: should this be the session's last
  // reference, the session ends after this handler, not inside it.
  std::shared_ptr<PlatformClientOwner> session = owner.lock();
  MutexLock lock(mutex_);
  // Cancelled by our own stop, or superseded by a restart.
  if (generation != generation_ || !request_client) return;
  if (!session || !response) return;

  if (Log::is_enabled(Log::DebugExtra, Log::kPlatformClient)) {
    Log::log_message(Log::DebugExtra, Log::kPlatformClient,
                     "async_platform_request response: " + response->body_string());
  }
  switch (classify(response->info)) {
    case Outcome::Success:
      on_success(response);
      break;
    case Outcome::Failure:
      on_failure(response);
      break;
    // No hook runs here, so the owner is not told and nothing is sent until the next start().
    case Outcome::Stop:
      stop_locked();
      break;
  }
}

// Needs no lock, since owner is const; the hooks can therefore call it while holding mutex_.
void PlatformClient::notify_owner(const std::string& text) {
  if (std::shared_ptr<PlatformClientOwner> session = owner.lock()) session->push_notification(text);
}

void PlatformClient::schedule_request(std::chrono::milliseconds delay) {
  // Not bumped here: the wait belongs to the current generation and stays valid until the next
  // request or stop.
  const std::uint64_t generation = generation_;
  std::weak_ptr<PlatformClient> weak_self = shared_from_this();
  retry_timer_->timer.expires_after(delay);  // cancels a pending wait
  retry_timer_->timer.async_wait([weak_self, generation](const boost::system::error_code& error) {
    // Set when the wait was cancelled, by a stop or by a newer expires_after().
    if (error) return;
    std::shared_ptr<PlatformClient> self = weak_self.lock();
    if (!self) return;
    // Declared before the lock so that it is released after it, as in on_complete().
    std::shared_ptr<PlatformClientOwner> session = self->owner.lock();
    MutexLock lock(self->mutex_);
    // An expiry already queued when the client was stopped or restarted.
    if (generation != self->generation_) return;
    self->async_platform_request_locked();
  });
}

// 403 has to be tested before the 4xx range, or it would stop the client instead of being retried.
// A 200 whose body broke off is a failure, because succeeded() is checked first.
PlatformClient::Outcome PlatformClient::classify(const Net::HttpTransferInfo& info) {
  if (!info.succeeded()) return Outcome::Failure;
  const std::int64_t status = info.status;
  if (status >= 200 && status <= 299) return Outcome::Success;
  if (status == 403) return Outcome::Failure;
  if (status >= 400 && status <= 499) return Outcome::Stop;
  return Outcome::Failure;
}

std::int64_t PlatformClient::reported_status(const Net::HttpTransferInfo& info) {
  return info.succeeded() ? info.status : 0;
}

bool PlatformClient::may_carry_client_key(const Net::Url& url) {
  // A plain comparison is enough because Url lower-cases the scheme.
  if (url.scheme == "https") return true;
  if (url.scheme != "http") return false;
  // The host libcurl will connect to, which a user-info part ("127.0.0.1:80@
  // elsewhere") hides from our own parser.
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool loopback = false;
  char* host = nullptr;
  // If either call fails, loopback stays false and the key is withheld.
  if (curl_url_set(parsed, CURLUPART_URL, url.url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    loopback = is_loopback_host(host);
  }
  // The host text is a separate allocation owned by the caller; curl_free accepts null when none
  // was returned.
  curl_free(host);
  curl_url_cleanup(parsed);
  return loopback;
}

// A wait already armed keeps its old delay, and a request already sent keeps its old timeout.
void PlatformClient::set_timing(const Timing& timing) {
  MutexLock lock(mutex_);
  timing_ = timing;
}

PlatformClient::Timing PlatformClient::timing() const {
  MutexLock lock(mutex_);
  return timing_;
}

bool PlatformClient::running() const {
  MutexLock lock(mutex_);
  // Also true between requests, while only a retry wait is pending.
  return request_client != nullptr;
}

}  // namespace Vantrel
