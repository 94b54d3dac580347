#pragma once
// Base of a session's two conversations with the platform API (ping and long
// poll): issues one GET at a time through the owner session's HTTP service,
// with the session's client key and version headers, and sorts each answer by
// its status into success, failure or stop.
//
// Always owned by a std::shared_ptr held by its session; the session itself is
// held only weakly, and every handler the client arms holds the client only
// weakly, so a released client is never called back and a client never keeps
// its session alive. At most one request or one retry wait is outstanding.
//
// All public methods may be called from any thread. `mutex_` serialises
// start, stop, completions and retry handlers of one client; completions are
// always posted, never run inside the call that starts a request. Lock order: the owner's operation lock, then `mutex_`, then the HTTP client
// and service locks and the owner's queue lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "vantrel/net/HttpClient.h"
#include "vantrel/net/HttpClientResponse.h"
#include "vantrel/net/PlatformClientOwner.h"
#include "vantrel/net/Url.h"

namespace Vantrel {

class PlatformClient : public std::enable_shared_from_this<PlatformClient> {
 public:
  // What an answer leads to.
  enum class Outcome { Success, Failure, Stop };

  // Waits and timeouts; the defaults are the production values, tests shorten them.
  struct Timing {
    std::chrono::milliseconds request_timeout{0};  // 0: timeout_seconds()
    std::chrono::milliseconds ping_interval{std::chrono::seconds(1800)};
    std::chrono::milliseconds ping_retry{std::chrono::seconds(300)};
    std::chrono::milliseconds poll_spacing{std::chrono::seconds(20)};
  };

  static constexpr const char* kClientKeyHeader = Net::kClientKeyHeader;
  static constexpr const char* kClientVersionHeader = Net::kClientVersionHeader;
  // The most body bytes of one platform answer; a longer one is a failed
  // request (curl result 63), never held whole.
  static constexpr std::uint64_t kMaxAnswerBytes = 1024 * 1024;

  // REQUIRES: `owner` is not null.
  explicit PlatformClient(const std::shared_ptr<PlatformClientOwner>& owner);
  virtual ~PlatformClient();
  PlatformClient(const PlatformClient&) = delete;
  PlatformClient& operator=(const PlatformClient&) = delete;

  // Lets the kind of client prepare (prepare_start), stops whatever runs,
  // then (when the owner still exists) keeps the values, makes a new HTTP
  // client on the owner's service and sends the first request.
  void start(const std::string& client_key, const std::string& host, const std::string& version) EXCLUDES(mutex_);
  // Cancels the outstanding request and a pending retry; their completions
  // are ignored.
  void stop() EXCLUDES(mutex_);

  // The URL the next request goes to.
  std::string url() const EXCLUDES(mutex_);
  virtual int timeout_seconds() const = 0;

  // Issues one request for url(), unless stopped or the owner is gone.
  void async_platform_request() EXCLUDES(mutex_);
  // Queues `text` with the owner; dropped when the owner is gone.
  void notify_owner(const std::string& text);

  // The outcome of an answer: 2xx success; 403 failure; other 4xx stop;
  // anything else (no answer, 1xx, 3xx, 5xx) failure. A transfer that did not
  // finish whole is a failure with status 0 whatever it had received.
  static Outcome classify(const Net::HttpTransferInfo& info);
  // The status a failure reports: the HTTP status of a finished transfer, else 0.
  static std::int64_t reported_status(const Net::HttpTransferInfo& info);
  // Whether the client key may travel to this URL: over https, or over plain
  // http only to a loopback host.
  static bool may_carry_client_key(const Net::Url& url);

  void set_timing(const Timing& timing) EXCLUDES(mutex_);
  Timing timing() const EXCLUDES(mutex_);
  // Whether the client is started and not stopped.
  bool running() const EXCLUDES(mutex_);

 protected:
  // The hooks of each kind of client. All run with mutex_ held and must not
  // call the public methods above (the mutex is not recursive).
  //
  // Called first by start(), with the owner when it still exists: keeps what
  // the URL needs. False: start() does nothing at all.
  virtual bool prepare_start(const PlatformClientOwner* session, const std::string& host) REQUIRES(mutex_) = 0;
  virtual std::string url_locked() const REQUIRES(mutex_) = 0;
  // The answer of the current request, sorted by classify().
  virtual void on_success(const std::shared_ptr<Net::HttpClientResponse>& response) REQUIRES(mutex_) = 0;
  virtual void on_failure(const std::shared_ptr<Net::HttpClientResponse>& response) REQUIRES(mutex_) = 0;

  void stop_locked() REQUIRES(mutex_);
  void async_platform_request_locked() REQUIRES(mutex_);
  // Arms the retry timer to issue the next request after `delay` unless the
  // client is stopped or restarted first.
  void schedule_request(std::chrono::milliseconds delay) REQUIRES(mutex_);

  mutable Mutex mutex_;  // taken before the HTTP client's locks
  std::shared_ptr<Net::HttpClient> request_client GUARDED_BY(mutex_);
  const std::weak_ptr<PlatformClientOwner> owner;
  std::string client_key GUARDED_BY(mutex_);
  std::string host GUARDED_BY(mutex_);
  std::string version GUARDED_BY(mutex_);
  Timing timing_ GUARDED_BY(mutex_);

 private:
  // The retry timer, on the owner's event loop.
  struct RetryTimer;

  void on_complete(std::uint64_t generation, const std::shared_ptr<Net::HttpClientResponse>& response)
      EXCLUDES(mutex_);

  // Bumped by every request and every stop; completions and retry waits of an
  // older generation are ignored.
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  const std::unique_ptr<RetryTimer> retry_timer_ PT_GUARDED_BY(mutex_);
};

}  // namespace Vantrel
