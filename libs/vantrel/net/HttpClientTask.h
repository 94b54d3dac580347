#pragma once
// One HTTP transfer: owns a libcurl easy handle configured from a request, runs
// it on an HttpService, collects the answer into a response and completes
// exactly once, whichever way it ends (finished, timed out, cancelled, service
// shut down, not added, not started): it then sets its future and calls its
// completion callback, on an event-loop thread.
//
// The caller's callbacks (on_headers, on_progress, on_complete) never run
// inside libcurl nor under any lock of ours: they run one at a time on the
// task's strand of the event loop, on_complete last, so they may start or
// cancel transfers. A transfer finishing with nothing else on its strand has
// on_complete run by the service's event-loop handler that saw it finish,
// outside every lock, which spares a hand-off to another thread; such an
// on_complete must not block waiting for any transfer of the same service,
// which waits for that handler to move on. on_headers still comes
// before the first body byte is handled: a web transfer holds its first body bytes and pauses until
// on_headers has run; a local-file transfer, which libcurl cannot pause and
// which has no headers, runs on_headers first and starts afterwards.
// data_callback is no caller callback in this sense: it stores bytes inside
// libcurl's write callback. Nor is the request's body sink, a file written
// from that callback: a transfer without on_headers that writes into one
// never waits for the strand between its headers and its body.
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
#include <string>

#include <curl/curl.h>

#include "base/Mutex.h"
#include "vantrel/net/HttpClientRequest.h"
#include "vantrel/net/HttpClientResponse.h"
#include "vantrel/net/HttpTransferInfo.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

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
  // on_headers gets the response itself (it may set its data_callback);
  // on_progress gets a snapshot of it (headers, status, body so far, progress).
  Future start();
  Future start(Callback on_complete);
  Future start(Callback on_headers, Callback on_progress, Callback on_complete);

  // Removes the transfer and posts its completion (status received so far,
  // ending Cancelled). Does nothing once the task has completed. Throws
  // std::runtime_error when the service is gone.
  void cancel() EXCLUDES(mutex_, timer_mutex_);

  // Claims completion and posts the completion step; a task that has already
  // completed ignores it. Called by the service.
  void complete(const HttpTransferInfo& info) EXCLUDES(timer_mutex_);
  // The same in two steps, for the service: claim_completion() under its lock
  // (true: this caller now owns the ending, and nothing else touches the easy
  // handle), then complete_claimed() once the service has read the outcome
  // from the handle outside its lock.
  bool claim_completion() { return claim(); }
  // `here`: the caller is an event-loop handler of the service holding no
  // lock, where the completion step may run at once if no step of this task
  // is waiting on or running on its strand.
  void complete_claimed(const HttpTransferInfo& info, bool here = false) EXCLUDES(timer_mutex_);

  bool completed() const { return completed_.load(); }

  const std::shared_ptr<HttpClientRequest> request;
  const std::shared_ptr<HttpClientResponse> response;
  // The easy handle; the service reads it while the transfer is registered.
  // Still set while on_complete runs; afterwards null, the handle having gone
  // back to the service for another transfer.
  CURL* easy = nullptr;

 private:
  Future start_with(Callback on_headers, Callback on_progress, Callback on_complete) EXCLUDES(mutex_);
  void init();
  void apply_resolve_overrides();
  void arm_timeout() EXCLUDES(timer_mutex_);
  void on_timeout() EXCLUDES(mutex_);
  bool claim() { return !completed_.exchange(true); }
  void cancel_timer() EXCLUDES(timer_mutex_);
  // Runs `step` on the task's strand.
  void post_step(std::function<void()> step);
  void post_delivery(const HttpTransferInfo& info);
  void deliver(const HttpTransferInfo& info) EXCLUDES(mutex_, timer_mutex_);
  // The strand step after the transfer paused on its first body bytes.
  void headers_then_resume() EXCLUDES(mutex_);
  // Moves the held body bytes into the response. REQUIRES: the service's
  // multi lock held, or the service gone.
  void hand_over_held();
  // The strand step that runs on_headers before a local-file transfer starts.
  void headers_then_add() EXCLUDES(mutex_);
  void call(const Callback& callback, const std::shared_ptr<HttpClientResponse>& target,
            const char* what);
  std::shared_ptr<HttpClientResponse> progress_snapshot(double progress) const;

  static size_t on_first_data(char* data, size_t size, size_t count, void* task);
  static int on_xferinfo(void* task, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow);
  static int on_debug(CURL* easy, curl_infotype type, char* data, size_t size, void* user);

  // The timeout timer and the strand, on the service's event loop.
  struct Waits;

  std::weak_ptr<HttpService> service_;
  boost::asio::io_context& loop_;
  std::unique_ptr<Waits> waits_;
  curl_slist* resolve_list_ = nullptr;
  std::promise<std::shared_ptr<HttpClientResponse>> promise_;
  // Set by start() before the transfer is handed over; afterwards only read,
  // and cleared by the completion step once libcurl has let the handle go.
  Callback on_headers_;
  Callback on_progress_;
  Callback on_complete_;
  Mutex mutex_;  // guards `easy`'s lifetime and the start/claim hand-over
  Mutex timer_mutex_ ACQUIRED_AFTER(mutex_);  // guards the timeout timer; a leaf
  std::atomic<bool> completed_{false};
  // Steps posted to the strand and not yet finished.
  std::atomic<int> pending_steps_{0};
  bool started_ GUARDED_BY(mutex_) = false;
  // Set under `mutex_` before the hand-over, then only in libcurl's callbacks.
  bool headers_requested_ = false;
  // The body bytes that arrived before on_headers had run, and whether they
  // have gone into the response and went in whole. Guarded by the service's
  // multi lock; read by the completion step after libcurl let the handle go.
  std::string held_;
  bool headers_done_ = false;
  bool write_failed_ = false;
  bool headers_called_ = false;  // the strand only (or the completion step run with the strand idle)
  char errbuf_[CURL_ERROR_SIZE] = {};
  int64_t last_upload_now_ = 0;
  int64_t last_download_now_ = 0;
  double last_progress_time_ = 0;
};

}  // namespace Vantrel::Net
