#pragma once
// Runs libcurl's multi-socket interface on an event loop its owner supplies
// (the agent's shared io_context); the service has no thread of its own.
// Transfers (HttpClientTask) register their easy handles here; libcurl's
// sockets are opened as event-loop sockets and watched with readiness waits,
// libcurl's timer is an event-loop timer, and every finished transfer is handed
// back to its task, which posts its completion to the event loop.
//
// Always owned by a std::shared_ptr: pending waits hold shared references, so
// a service whose owners let it go keeps running until libcurl has no
// transfer left. It holds tasks only weakly; tasks hold it weakly.
//
// All public methods may be called from any thread. Lock order: a task's own
// mutex, then `multi_mutex_`, then `tasks_mutex_` or `sockets_mutex_` (never
// both); `overrides_mutex_` and `settings_mutex_` are always taken alone;
// `idle_mutex_` is a leaf.
//
// Finished easy handles go back to a small pool (at most kMaxIdleHandles,
// reset to libcurl's defaults) for the next transfer, which spares libcurl's
// set-up and tear-down of a handle per request. A reset handle keeps no
// option of its last transfer; connections and caches live in the multi
// handle either way.
// libcurl's socket and timer callbacks run inside multi calls with
// `multi_mutex_` held; of the caller's code they run only a response's
// data_callback, which stores bytes: the tasks post every other callback to
// their own strands, except the completion of the last running transfer
// with nothing else left on its strand, which the event-loop handler that
// found it runs after releasing every lock.
//
// libcurl's "time out now" asked for on a thread that is running one of the
// service's event-loop handlers (by libcurl inside that handler's socket
// action, or by a completion the handler runs, when it starts the next
// transfer) is run by that handler once the action and its completions are
// done, instead of as a posted run: one hand-off between threads fewer per
// request. A completion callback therefore must not block waiting for a
// transfer it has just started on the same service.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "vantrel/base/Mutex.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace Vantrel::Net {

class HttpClientTask;
class HttpServiceSocket;

class HttpService : public std::enable_shared_from_this<HttpService> {
 public:
  explicit HttpService(boost::asio::io_context& event_loop);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Creates the multi handle (once; libcurl's global set-up once per process).
  // Throws std::runtime_error "Could not init the CURL multi features.".
  void init() EXCLUDES(multi_mutex_);

  // Registers the task's easy handle. A failure completes the task (posted)
  // with the multi code; nothing is thrown.
  void add_task(const std::shared_ptr<HttpClientTask>& task) EXCLUDES(multi_mutex_, tasks_mutex_);
  // Unregisters and removes the task's easy handle; completes nothing.
  void remove_task(const std::shared_ptr<HttpClientTask>& task) EXCLUDES(multi_mutex_, tasks_mutex_);
  void remove_handle(CURL* easy) EXCLUDES(multi_mutex_, tasks_mutex_);
  // Runs `first` under the multi lock (as libcurl's callbacks run), then lets
  // a transfer that paused itself in a libcurl callback go on, unless it has
  // left the service meanwhile.
  void resume_handle(CURL* easy, const std::function<void()>& first) EXCLUDES(multi_mutex_);
  // Completes every registered task with "Canceled for service shutdown." and
  // drops the multi handle and every socket. A later add_task fails at once;
  // a new init() makes the service usable again.
  void shutdown() EXCLUDES(multi_mutex_);

  // An easy handle for a new transfer: a reset one from the pool, else a new
  // one; null when libcurl cannot make one.
  CURL* take_handle() EXCLUDES(idle_mutex_);
  // Takes back a handle that no multi handle holds: reset and kept while the
  // pool has room and the service runs, freed otherwise.
  void give_back_handle(CURL* easy) EXCLUDES(multi_mutex_, idle_mutex_);
  size_t idle_handle_count() const EXCLUDES(idle_mutex_);
  static constexpr size_t kMaxIdleHandles = 16;

  // Moves the byte counts since the last snapshot into last_*_bytes.
  void snapshot_byte_counts();

  // Host-resolution overrides in libcurl's "host:port:address" form, applied by
  // every transfer initialised afterwards.
  void add_resolve_override(const char* host, uint16_t port, const char* address) EXCLUDES(overrides_mutex_);
  // Drops every entry beginning with prefix + ":".
  void remove_resolve_override(const char* prefix) EXCLUDES(overrides_mutex_);
  void clear_resolve_overrides() EXCLUDES(overrides_mutex_);
  std::set<std::string> resolve_overrides() const EXCLUDES(overrides_mutex_);

  // Certificate authorities (a PEM file) that transfers initialised afterwards
  // trust; empty means libcurl's default store. Verification is always on.
  void set_ca_file(const std::string& path) EXCLUDES(settings_mutex_);
  std::string ca_file() const EXCLUDES(settings_mutex_);

  boost::asio::io_context& loop;
  // Added to by the transfers' progress functions from any thread.
  std::atomic<uint64_t> upload_bytes{0};
  std::atomic<uint64_t> download_bytes{0};
  // Read by the owner right after its own snapshot.
  uint64_t last_upload_bytes = 0;
  uint64_t last_download_bytes = 0;

  // libcurl callbacks; the user pointer is the service. The socket and timer
  // callbacks come only from multi calls, which hold `multi_mutex_`.
  static int socket_callback(CURL* easy, curl_socket_t fd, int what, void* service, void* socketp);
  static int timer_callback(CURLM* multi, long timeout_ms, void* service);
  static curl_socket_t open_socket_callback(void* service, curlsocktype purpose,
                                            curl_sockaddr* address);
  static int close_socket_callback(void* service, curl_socket_t fd);

  // Exposed for tests of the socket bookkeeping.
  curl_socket_t open_socket(curlsocktype purpose, const curl_sockaddr* address) EXCLUDES(sockets_mutex_);
  int close_socket(curl_socket_t fd) EXCLUDES(sockets_mutex_);
  size_t socket_count() const EXCLUDES(sockets_mutex_);
  size_t task_count() const EXCLUDES(tasks_mutex_);

 private:
  void on_socket(curl_socket_t fd, int what) REQUIRES(multi_mutex_) EXCLUDES(sockets_mutex_);
  void on_timer(int64_t timeout_ms) REQUIRES(multi_mutex_);
  void socket_ready(const std::shared_ptr<HttpServiceSocket>& record, int event) EXCLUDES(multi_mutex_);
  void timer_expired() EXCLUDES(multi_mutex_);
  // One socket action (a record's descriptor, or CURL_SOCKET_TIMEOUT with a
  // null record), its completions, then every "time out now" asked for on
  // this thread meanwhile, at most a few rounds; the rest is posted.
  void drive(std::shared_ptr<HttpServiceSocket> record, int event) EXCLUDES(multi_mutex_);
  void rearm(const std::shared_ptr<HttpServiceSocket>& record) EXCLUDES(sockets_mutex_);
  // Takes the record's duplicate out of the event loop while no wait is pending on it.
  void unregister_unwaited(HttpServiceSocket& record) EXCLUDES(sockets_mutex_);
  // A transfer libcurl has finished and let go, whose ending the service has
  // claimed: its outcome is read from the handle after the multi lock is
  // released, since nothing else touches the handle any more.
  struct Finished {
    std::shared_ptr<HttpClientTask> task;
    CURL* easy;
    CURLcode result;
    bool alone;  // no other transfer was registered when it finished
  };
  void check_multi_info(std::vector<Finished>& finished) REQUIRES(multi_mutex_) EXCLUDES(tasks_mutex_);
  // `here`: on an event-loop thread with nothing of the caller's below, where
  // the completion of the service's last running transfer may run at once
  // (when its strand is idle).
  static void complete_finished(std::vector<Finished>& finished, bool here) EXCLUDES(multi_mutex_);
  void post_timeout_run() REQUIRES(multi_mutex_);
  void shutdown_locked() REQUIRES(multi_mutex_) EXCLUDES(tasks_mutex_, sockets_mutex_);
  // The record's plain fields are guarded by `sockets_mutex_` too.
  void close_record(HttpServiceSocket& record) REQUIRES(sockets_mutex_);
  // A record watching a duplicate of libcurl's descriptor `fd`.
  std::shared_ptr<HttpServiceSocket> watch(int fd);

  // libcurl's timer, on the event loop.
  struct MultiTimer;

  mutable Mutex multi_mutex_;
  mutable Mutex tasks_mutex_ ACQUIRED_AFTER(multi_mutex_);
  mutable Mutex sockets_mutex_ ACQUIRED_AFTER(multi_mutex_);  // also the records' plain fields
  mutable Mutex overrides_mutex_;
  mutable Mutex settings_mutex_;
  mutable Mutex idle_mutex_ ACQUIRED_AFTER(multi_mutex_);  // a leaf
  std::unique_ptr<MultiTimer> multi_timer_ GUARDED_BY(multi_mutex_);
  // A run for libcurl's "time out now" is posted and not yet begun.
  bool timeout_posted_ GUARDED_BY(multi_mutex_) = false;
  // A "time out now" that the handler driving on this thread runs itself.
  bool timeout_due_here_ GUARDED_BY(multi_mutex_) = false;
  std::map<CURL*, std::weak_ptr<HttpClientTask>> tasks_ GUARDED_BY(tasks_mutex_);
  std::map<int, std::shared_ptr<HttpServiceSocket>> sockets_ GUARDED_BY(sockets_mutex_);
  std::set<std::string> overrides_ GUARDED_BY(overrides_mutex_);
  std::string ca_file_ GUARDED_BY(settings_mutex_);
  CURLM* multi_ GUARDED_BY(multi_mutex_) = nullptr;
  std::vector<CURL*> idle_handles_ GUARDED_BY(idle_mutex_);
  // Cleared by shutdown(): handles given back afterwards are freed.
  bool keep_idle_ GUARDED_BY(idle_mutex_) = false;
};

}  // namespace Vantrel::Net
