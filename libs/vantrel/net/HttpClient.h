#pragma once
// The front through which the agent runs HTTP requests: binds each request to a
// transfer task on one HttpService, keeps a registry of running tasks so that
// they can be cancelled one by one or all at once, and dumps every request and
// response to the log ("HTTPRequests", DEBUG; bodies at DEBUG-EXTRA, with
// credentials masked).
//
// Made only by create(). Every request handed to async_request completes
// exactly once: its future becomes ready and on_complete runs on an
// event-loop thread, also after the client itself is gone.
//
// All methods may be called from any thread. `tasks_mutex_` guards the
// registry only; it is never held while a task is started or cancelled.
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "vantrel/net/HttpClientRequest.h"
#include "vantrel/net/HttpClientResponse.h"
#include "vantrel/net/HttpClientTask.h"
#include "vantrel/net/HttpService.h"

namespace Vantrel::Net {

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  using Callback = HttpClientTask::Callback;
  using Future = HttpClientTask::Future;

  static std::shared_ptr<HttpClient> create(std::shared_ptr<HttpService> service);
  // Cancels every running request; their callbacks still run, later.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // REQUIRES: each request is handed over once, fully filled in.
  Future async_request(std::shared_ptr<HttpClientRequest> request);
  Future async_request(std::shared_ptr<HttpClientRequest> request, Callback on_complete);
  // on_headers, on_progress and on_complete run one at a time, on_complete
  // last, on an event-loop thread and outside every lock of ours: they may
  // start or cancel requests. on_headers runs before the first body byte is
  // handled.
  Future async_request(std::shared_ptr<HttpClientRequest> request, Callback on_headers,
                       Callback on_progress, Callback on_complete);

  // Cancels one running request; a request that has completed is left alone.
  void cancel(const std::shared_ptr<HttpClientRequest>& request) EXCLUDES(tasks_mutex_);
  void cancel_all() EXCLUDES(tasks_mutex_);

  // Requests started and not yet completed or cancelled.
  size_t active_count() const EXCLUDES(tasks_mutex_);

 private:
  explicit HttpClient(std::shared_ptr<HttpService> service);

  Future start(std::shared_ptr<HttpClientRequest> request, Callback on_headers,
               Callback on_progress, Callback on_complete, bool three_callbacks) EXCLUDES(tasks_mutex_);
  void log_request(const HttpClientRequest& request) const;
  void log_response(const HttpClientRequest& request, HttpClientResponse& response) const;
  std::string format_headers(const HttpClientRequest& request) const;

  std::shared_ptr<HttpService> service_;
  mutable Mutex tasks_mutex_;  // a leaf below the service's locks
  std::map<std::shared_ptr<HttpClientRequest>, std::shared_ptr<HttpClientTask>> tasks_ GUARDED_BY(tasks_mutex_);
};

}  // namespace Vantrel::Net
