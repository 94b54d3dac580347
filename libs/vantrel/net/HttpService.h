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
// both); `overrides_mutex_` and `settings_mutex_` are always taken alone.
// libcurl's callbacks run inside multi calls with `multi_mutex_` held; of the
// caller's code they run only a response's data_callback, which stores bytes:
// the tasks post every other callback to their own strands.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <curl/curl.h>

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
  void init();

  // Registers the task's easy handle. A failure completes the task (posted)
  // with the multi code; nothing is thrown.
  void add_task(const std::shared_ptr<HttpClientTask>& task);
  // Unregisters and removes the task's easy handle; completes nothing.
  void remove_task(const std::shared_ptr<HttpClientTask>& task);
  void remove_handle(CURL* easy);
  // Runs `first` under the multi lock (as libcurl's callbacks run), then lets
  // a transfer that paused itself in a libcurl callback go on, unless it has
  // left the service meanwhile.
  void resume_handle(CURL* easy, const std::function<void()>& first);
  // Completes every registered task with "Canceled for service shutdown." and
  // drops the multi handle and every socket. A later add_task fails at once;
  // a new init() makes the service usable again.
  void shutdown();

  // Moves the byte counts since the last snapshot into last_*_bytes.
  void snapshot_byte_counts();

  // Host-resolution overrides in libcurl's "host:port:address" form, applied by
  // every transfer initialised afterwards.
  void add_resolve_override(const char* host, uint16_t port, const char* address);
  // Drops every entry beginning with prefix + ":".
  void remove_resolve_override(const char* prefix);
  void clear_resolve_overrides();
  std::set<std::string> resolve_overrides() const;

  // Certificate authorities (a PEM file) that transfers initialised afterwards
  // trust; empty means libcurl's default store. Verification is always on.
  void set_ca_file(const std::string& path);
  std::string ca_file() const;

  boost::asio::io_context& loop;
  // Added to by the transfers' progress functions from any thread.
  std::atomic<uint64_t> upload_bytes{0};
  std::atomic<uint64_t> download_bytes{0};
  // Read by the owner right after its own snapshot.
  uint64_t last_upload_bytes = 0;
  uint64_t last_download_bytes = 0;

  // libcurl callbacks; the user pointer is the service.
  static int socket_callback(CURL* easy, curl_socket_t fd, int what, void* service, void* socketp);
  static int timer_callback(CURLM* multi, long timeout_ms, void* service);
  static curl_socket_t open_socket_callback(void* service, curlsocktype purpose,
                                            curl_sockaddr* address);
  static int close_socket_callback(void* service, curl_socket_t fd);

  // Exposed for tests of the socket bookkeeping.
  curl_socket_t open_socket(curlsocktype purpose, const curl_sockaddr* address);
  int close_socket(curl_socket_t fd);
  size_t socket_count() const;
  size_t task_count() const;

 private:
  using Handler = std::function<void(int)>;

  void on_socket(curl_socket_t fd, int what);
  void on_timer(int64_t timeout_ms);
  void socket_ready(const std::weak_ptr<HttpServiceSocket>& record, int event);
  void timer_expired();
  void arm_waits(const std::shared_ptr<HttpServiceSocket>& record, const Handler& handler);
  void rearm(const std::shared_ptr<HttpServiceSocket>& record);
  void check_multi_info();  // REQUIRES: multi_mutex_ held
  void shutdown_locked();   // REQUIRES: multi_mutex_ held
  static void close_record(HttpServiceSocket& record);
  // A record watching a duplicate of libcurl's descriptor `fd`.
  std::shared_ptr<HttpServiceSocket> watch(int fd);

  // libcurl's timer, on the event loop.
  struct MultiTimer;

  mutable std::mutex multi_mutex_;      // guards multi_ and multi_timer_
  mutable std::mutex tasks_mutex_;      // guards tasks_
  mutable std::mutex sockets_mutex_;    // guards sockets_ and the records' plain fields
  mutable std::mutex overrides_mutex_;  // guards overrides_
  mutable std::mutex settings_mutex_;   // guards ca_file_
  std::unique_ptr<MultiTimer> multi_timer_;
  std::map<CURL*, std::weak_ptr<HttpClientTask>> tasks_;
  std::map<int, std::shared_ptr<HttpServiceSocket>> sockets_;
  std::set<std::string> overrides_;
  std::string ca_file_;
  CURLM* multi_ = nullptr;
};

}  // namespace Vantrel::Net
