#pragma once
// One HTTP transfer: owns a libcurl easy handle configured from a request, runs
// it on an HttpService, collects the answer into a response and completes
// exactly once, whichever way it ends (finished, timed out, cancelled, service
// shut down, not added, not started): it then sets its future and calls its
// completion callback, on an event-loop thread.
//
// Always owned by a std::shared_ptr. start() and cancel() may be called from
// any thread. Completion is claimed with one atomic exchange before anyone but
// the running transfer touches the easy handle; `mutex_` keeps a timeout or a
// cancel from acting while start() is still handing the transfer over. Lock
// order: `mutex_` before the service's locks; `timer_mutex_` is a leaf.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "vantrel/net/HttpClientRequest.h"
#include "vantrel/net/HttpClientResponse.h"
#include "vantrel/net/HttpTransferInfo.h"

namespace Vantrel::Net {

class HttpService;

class HttpClientTask : public std::enable_shared_from_this<HttpClientTask> {
 public:
  using Callback = std::function<void(std::shared_ptr<HttpClientResponse>)>;
  using Future = std::future<std::shared_ptr<HttpClientResponse>>;

  // REQUIRES: the service exists (the timeout timer runs on its event loop);
  // otherwise throws std::runtime_error.
  HttpClientTask(std::weak_ptr<HttpService> service, std::shared_ptr<HttpClientRequest> request);
  ~HttpClientTask();
  HttpClientTask(const HttpClientTask&) = delete;
  HttpClientTask& operator=(const HttpClientTask&) = delete;

  // Start the transfer. A second start throws std::future_error; a gone
  // service throws std::runtime_error. Empty callbacks are simply not called.
  Future start();
  Future start(Callback on_complete);
  Future start(Callback on_headers, Callback on_progress, Callback on_complete);

  // Removes the transfer and posts its completion (status received so far,
  // ending Cancelled). Does nothing once the task has completed. Throws
  // std::runtime_error when the service is gone.
  void cancel();

  // Claims completion and posts the completion step; a task that has already
  // completed ignores it. Called by the service.
  void complete(const HttpTransferInfo& info);

  bool completed() const { return completed_.load(); }

  const std::shared_ptr<HttpClientRequest> request;
  const std::shared_ptr<HttpClientResponse> response;
  // The easy handle; the service reads it while the transfer is registered.
  CURL* easy = nullptr;

 private:
  Future start_with(Callback on_headers, Callback on_progress, Callback on_complete);
  void init();
  void apply_resolve_overrides();
  void arm_timeout();
  void on_timeout(const boost::system::error_code& error);
  bool claim() { return !completed_.exchange(true); }
  void cancel_timer();
  void deliver(const HttpTransferInfo& info);
  void call(const Callback& callback, const char* what);

  static size_t on_first_data(char* data, size_t size, size_t count, void* task);
  static int on_xferinfo(void* task, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow);
  static int on_debug(CURL* easy, curl_infotype type, char* data, size_t size, void* user);

  std::weak_ptr<HttpService> service_;
  boost::asio::io_context& loop_;
  curl_slist* resolve_list_ = nullptr;
  std::promise<std::shared_ptr<HttpClientResponse>> promise_;
  Callback on_headers_;
  Callback on_progress_;
  Callback on_complete_;
  std::mutex mutex_;        // guards `easy`'s lifetime and the start/claim hand-over
  std::mutex timer_mutex_;  // guards timeout_timer_
  boost::asio::steady_timer timeout_timer_;
  std::atomic<bool> completed_{false};
  bool started_ = false;  // guarded by mutex_
  char errbuf_[CURL_ERROR_SIZE] = {};
  int64_t last_upload_now_ = 0;
  int64_t last_download_now_ = 0;
  double last_progress_time_ = 0;
};

}  // namespace Vantrel::Net
