#include "vantrel/net/HttpClientTask.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "vantrel/diagnostic/Logger.h"
#include "vantrel/net/HttpService.h"
#include "vantrel/net/UserAgent.h"

namespace Vantrel::Net {

namespace {

const char kServiceGone[] = "The HttpService has gone out of scope while tasks are still active.";

boost::asio::io_context& loop_of(const std::weak_ptr<HttpService>& service) {
  auto alive = service.lock();
  if (!alive) throw std::runtime_error(kServiceGone);
  return alive->loop;
}

}  // namespace

struct HttpClientTask::Waits {
  explicit Waits(boost::asio::io_context& loop) : timeout_timer(loop), strand(loop.get_executor()) {}

  boost::asio::steady_timer timeout_timer;  // guarded by timer_mutex_
  // Every caller callback runs here, in the order the steps were posted.
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
};

HttpClientTask::HttpClientTask(std::weak_ptr<HttpService> service,
                               std::shared_ptr<HttpClientRequest> sent)
    : request(std::move(sent)),
      response(std::make_shared<HttpClientResponse>()),
      service_(std::move(service)),
      loop_(loop_of(service_)),
      waits_(std::make_unique<Waits>(loop_)) {}

HttpClientTask::~HttpClientTask() {
  if (easy) {
    // Dropped while still running: take the handle out of the multi handle
    // under the service's lock before freeing it.
    if (auto service = service_.lock()) service->remove_handle(easy);
    curl_easy_cleanup(easy);
  }
  if (resolve_list_) curl_slist_free_all(resolve_list_);
}

HttpClientTask::Future HttpClientTask::start() { return start_with(nullptr, nullptr, nullptr); }

HttpClientTask::Future HttpClientTask::start(Callback on_complete) {
  return start_with(nullptr, nullptr, std::move(on_complete));
}

HttpClientTask::Future HttpClientTask::start(Callback on_headers, Callback on_progress,
                                             Callback on_complete) {
  return start_with(std::move(on_headers), std::move(on_progress), std::move(on_complete));
}

HttpClientTask::Future HttpClientTask::start_with(Callback on_headers, Callback on_progress,
                                                  Callback on_complete) {
  // Taking the future first keeps a second start from touching the callbacks
  // of a transfer that is already running.
  Future future = promise_.get_future();
  MutexLock lock(mutex_);
  started_ = true;
  on_headers_ = std::move(on_headers);
  on_progress_ = std::move(on_progress);
  on_complete_ = std::move(on_complete);
  if (completed_) {
    // Cancelled before it started: the cancel left its completion to us, so
    // that it runs with these callbacks.
    HttpTransferInfo info(nullptr, CURLE_OK);
    info.ending = HttpTransferInfo::Ending::Cancelled;
    lock.unlock();
    post_delivery(info);
    return future;
  }
  init();
  if (!easy) {
    lock.unlock();
    HttpTransferInfo info(std::string("Failed to start the libcurl session."));
    info.ending = HttpTransferInfo::Ending::StartFailed;
    complete(info);  // posted like every other ending, never run inside start()
    return future;
  }
  if (!request->url_error.empty()) {
    HttpTransferInfo info(request->url_error);
    info.ending = HttpTransferInfo::Ending::StartFailed;
    lock.unlock();
    complete(info);
    return future;
  }
  auto service = service_.lock();
  if (!service) throw std::runtime_error(kServiceGone);
  // Armed before the hand-over: a transfer that completes at once must find
  // the timer already set, so that its completion cancels it.
  arm_timeout();
  if (on_headers_ && request->url.scheme == "file") {
    // A local file has no headers to wait for, and libcurl cannot pause
    // reading it: on_headers runs first, then the transfer is handed over.
    headers_requested_ = true;
    headers_done_ = true;  // nothing to hold
    lock.unlock();
    post_step(std::bind(&HttpClientTask::headers_then_add, shared_from_this()));
    return future;
  }
  service->add_task(shared_from_this());
  return future;
}

void HttpClientTask::init() {
  if (easy) throw std::runtime_error("HttpClientTask already initialized.");
  {
    auto service = service_.lock();
    if (!service) throw std::runtime_error("HttpService is no longer valid.");
    // A pooled handle comes reset: every option below is set for this transfer.
    easy = service->take_handle();
  }
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(easy, CURLOPT_URL, request->url.url.c_str());
  // Only web and local-file transfers; never any other scheme libcurl knows.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, response.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClientResponse::on_header_line);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClientTask::on_first_data);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, UserAgent().c_str());
  response->max_body_bytes = request->max_body_bytes;
  response->body_sink = request->body_sink;
  if (request->max_body_bytes != 0) {
    // Refuses an announced length above the cap before any body byte; the
    // response enforces it on the bytes that really arrive.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request->max_body_bytes));
  }
  if (on_progress_ || request->count_bytes) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpClientTask::on_xferinfo);
  }
  apply_resolve_overrides();
  if (Log::is_enabled(Log::DebugExtra, Log::kCurlOutput)) {
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &HttpClientTask::on_debug);
  }
  request->prepare(easy);
}

void HttpClientTask::apply_resolve_overrides() {
  auto service = service_.lock();
  if (!service) throw std::runtime_error("HttpService is no longer valid.");
  if (resolve_list_) {
    curl_slist_free_all(resolve_list_);
    resolve_list_ = nullptr;
  }
  for (const auto& entry : service->resolve_overrides()) {
    if (curl_slist* grown = curl_slist_append(resolve_list_, entry.c_str())) resolve_list_ = grown;
  }
  if (resolve_list_) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_list_);
  const std::string ca_file = service->ca_file();
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
}

void HttpClientTask::arm_timeout() {
  if (request->timeout_ms <= 0) return;
  MutexLock lock(timer_mutex_);
  // A timeout longer than the timer's clock can count (a setting meant as
  // "never") waits as long as it can; converted as is it would overflow into
  // a time already past and end the transfer at once.
  using TimerDuration = boost::asio::steady_timer::duration;
  constexpr std::int64_t kLongestMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(TimerDuration::max()).count();
  waits_->timeout_timer.expires_after(request->timeout_ms >= kLongestMs
                                          ? TimerDuration::max()
                                          : TimerDuration(std::chrono::milliseconds(request->timeout_ms)));
  waits_->timeout_timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (!error) self->on_timeout();
  });
}

void HttpClientTask::cancel_timer() {
  MutexLock lock(timer_mutex_);
  waits_->timeout_timer.cancel();
}

void HttpClientTask::on_timeout() {
  if (completed_) return;
  auto service = service_.lock();
  // A gone service has completed, or will complete, what it still held.
  if (!service) return;
  MutexLock lock(mutex_);
  if (!claim()) return;
  service->remove_task(shared_from_this());
  HttpTransferInfo info(easy, CURLE_OPERATION_TIMEDOUT);
  info.ending = HttpTransferInfo::Ending::TimedOut;
  lock.unlock();
  post_delivery(info);
}

void HttpClientTask::cancel() {
  auto service = service_.lock();
  if (!service) throw std::runtime_error(kServiceGone);
  MutexLock lock(mutex_);
  if (!claim()) return;
  if (!started_) return;  // start posts the completion, with its callbacks
  service->remove_task(shared_from_this());
  HttpTransferInfo info(easy, CURLE_OK);
  info.ending = HttpTransferInfo::Ending::Cancelled;
  lock.unlock();
  cancel_timer();
  post_delivery(info);
}

void HttpClientTask::complete(const HttpTransferInfo& info) {
  if (!claim()) return;
  complete_claimed(info);
}

void HttpClientTask::complete_claimed(const HttpTransferInfo& info, bool here) {
  cancel_timer();
  // Once the service has claimed the ending, nothing posts to the strand any
  // more (libcurl has let the handle go): an empty strand stays empty, and
  // running the step here keeps the order the strand would.
  if (here && pending_steps_.load(std::memory_order_acquire) == 0) {
    deliver(info);
    return;
  }
  post_delivery(info);
}

void HttpClientTask::post_step(std::function<void()> step) {
  pending_steps_.fetch_add(1, std::memory_order_relaxed);
  boost::asio::post(waits_->strand, [this, step = std::move(step)] {
    step();
    pending_steps_.fetch_sub(1, std::memory_order_release);
  });
}

void HttpClientTask::post_delivery(const HttpTransferInfo& info) {
  post_step(std::bind(&HttpClientTask::deliver, shared_from_this(), info));
}

void HttpClientTask::call(const Callback& callback, const std::shared_ptr<HttpClientResponse>& target,
                          const char* what) {
  if (!callback) return;
  try {
    callback(target);
  } catch (const std::exception& e) {
    // A caller's callback must not take the event loop down with it.
    Log::log_printf(Log::Error, Log::kHTTPRequests, "HTTP %s callback for %s threw: %s", what,
                    request->url.url.c_str(), e.what());
  }
}

// The completion step; runs once on the strand, posted by whoever claimed
// completion after libcurl had let go of the handle.
void HttpClientTask::deliver(const HttpTransferInfo& info) {
  cancel_timer();
  response->info = info;
  response->error_buffer = errbuf_;
  if (response->body_limit_exceeded && response->info.ending == HttpTransferInfo::Ending::Finished) {
    // The write error was ours: name the real cause, as libcurl does for an
    // announced length above the cap.
    response->info.curl_code = CURLE_FILESIZE_EXCEEDED;
    response->info.error_text = curl_easy_strerror(CURLE_FILESIZE_EXCEEDED);
  }
  if (write_failed_ && response->info.ending == HttpTransferInfo::Ending::Finished &&
      response->info.curl_code == CURLE_OK) {
    // The held bytes failed to go in after libcurl had nothing more to write.
    response->info.curl_code = CURLE_WRITE_ERROR;
    response->info.error_text = curl_easy_strerror(CURLE_WRITE_ERROR);
  }
  if (!headers_called_) {
    headers_called_ = true;
    call(on_headers_, response, "headers");
  }
  promise_.set_value(response);
  call(on_complete_, response, "completion");
  on_headers_ = nullptr;
  on_progress_ = nullptr;
  on_complete_ = nullptr;
  CURL* done = nullptr;
  {
    MutexLock lock(mutex_);
    done = easy;
    easy = nullptr;
  }
  if (!done) return;
  // libcurl has let the handle go: it may serve the next transfer.
  if (auto service = service_.lock()) {
    service->give_back_handle(done);
  } else {
    curl_easy_cleanup(done);
  }
}

void HttpClientTask::headers_then_resume() {
  if (!headers_called_) {
    headers_called_ = true;
    call(on_headers_, response, "headers");
  }
  MutexLock lock(mutex_);
  // The held bytes go in even when a cancel or a timeout came meanwhile, as
  // they would have before it; only a transfer still registered goes on.
  auto service = service_.lock();
  if (!service) {
    hand_over_held();
    return;
  }
  service->resume_handle(completed_ ? nullptr : easy, [this] { hand_over_held(); });
}

void HttpClientTask::hand_over_held() {
  headers_done_ = true;
  if (held_.empty()) return;
  const std::string held = std::move(held_);
  held_.clear();
  if (HttpClientResponse::on_body_data(const_cast<char*>(held.data()), 1, held.size(), response.get()) !=
      held.size()) {
    write_failed_ = true;
  }
}

void HttpClientTask::headers_then_add() {
  headers_called_ = true;
  call(on_headers_, response, "headers");
  MutexLock lock(mutex_);
  // Cancelled or timed out meanwhile: that completion is on its way.
  if (completed_) return;
  auto service = service_.lock();
  if (!service) {
    HttpTransferInfo info(std::string("Canceled for service shutdown."));
    info.ending = HttpTransferInfo::Ending::ServiceShutdown;
    complete(info);
    return;
  }
  service->add_task(shared_from_this());
}

size_t HttpClientTask::on_first_data(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<HttpClientTask*>(user);
  if (!task) return 0;
  auto& response = *task->response;
  const size_t n = size * count;
  if (task->on_headers_ && !task->headers_requested_) {
    // Caller code never runs inside libcurl: these bytes wait here, and the
    // transfer pauses, until on_headers has run on the strand and the step
    // after it has handed them over and resumed the transfer.
    std::shared_ptr<HttpClientTask> self = task->weak_from_this().lock();
    if (!self) return 0;
    task->headers_requested_ = true;
    response.info = HttpTransferInfo(task->easy, CURLE_OK);
    task->held_.assign(data, n);
    curl_easy_pause(task->easy, CURLPAUSE_RECV);
    task->post_step(std::bind(&HttpClientTask::headers_then_resume, self));
    return n;
  }
  if (task->headers_requested_ && !task->headers_done_) {
    task->held_.append(data, n);
    return n;
  }
  // Bytes held over the pause that could not go in end the transfer as a
  // failed write would have.
  if (task->write_failed_) return 0;
  if (!task->headers_requested_) response.info = HttpTransferInfo(task->easy, CURLE_OK);
  curl_easy_setopt(task->easy, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(task->easy, CURLOPT_WRITEFUNCTION, &HttpClientResponse::on_body_data);
  return HttpClientResponse::on_body_data(data, size, count, &response);
}

std::shared_ptr<HttpClientResponse> HttpClientTask::progress_snapshot(double progress) const {
  auto snapshot = std::make_shared<HttpClientResponse>();
  snapshot->headers = response->headers;
  snapshot->http_version = response->http_version;
  snapshot->info = HttpTransferInfo(easy, CURLE_OK);
  snapshot->info.progress = progress;
  snapshot->body = response->body + held_;
  return snapshot;
}

int HttpClientTask::on_xferinfo(void* user, curl_off_t dltotal, curl_off_t dlnow,
                                curl_off_t ultotal, curl_off_t ulnow) {
  auto* task = static_cast<HttpClientTask*>(user);
  if (!task) return 0;
  if (task->request->count_bytes) {
    const int64_t up = ulnow - task->last_upload_now_;
    const int64_t down = dlnow - task->last_download_now_;
    if (up != 0 || down != 0) {
      if (auto service = task->service_.lock()) {
        service->upload_bytes.fetch_add(static_cast<uint64_t>(up), std::memory_order_relaxed);
        service->download_bytes.fetch_add(static_cast<uint64_t>(down), std::memory_order_relaxed);
      }
    }
    task->last_upload_now_ = ulnow;
    task->last_download_now_ = dlnow;
  }
  if (task->on_progress_) {
    curl_off_t total_us = 0;
    curl_easy_getinfo(task->easy, CURLINFO_TOTAL_TIME_T, &total_us);
    const double total = static_cast<double>(total_us) / 1e6;
    if (total >= task->last_progress_time_ + 0.25) {
      const double sum_total = static_cast<double>(dltotal) + static_cast<double>(ultotal);
      const double progress =
          sum_total > 0 ? (static_cast<double>(dlnow) + static_cast<double>(ulnow)) / sum_total : 0.0;
      task->last_progress_time_ = total;
      std::shared_ptr<HttpClientTask> self = task->weak_from_this().lock();
      if (!self) return 0;
      // Taken now, under the service's lock; the callback runs later, outside it.
      std::shared_ptr<HttpClientResponse> snapshot = task->progress_snapshot(progress);
      task->post_step([self, snapshot] { self->call(self->on_progress_, snapshot, "progress"); });
    }
  }
  return 0;
}

int HttpClientTask::on_debug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT) return 0;
  std::string text(data, size);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  Log::log_printf(Log::DebugExtra, Log::kCurlOutput, "%s", text.c_str());
  return 0;
}

}  // namespace Vantrel::Net
