#pragma once
// Runs libcurl's multi-socket interface on an event loop its owner supplies
// (the agent's shared io_context); the service has no thread of its own.
// Transfers (HttpClientTask) register their easy handles here; libcurl's
// sockets are watched in one readiness set, on which the event loop waits as
// on one descriptor, libcurl's timer is an event-loop timer, and every
// finished transfer is handed back to its task.
//
// Always owned by a std::shared_ptr: pending waits hold shared references, so
// a service whose owners let it go keeps running until libcurl has no
// transfer left. It holds tasks only weakly; tasks hold it weakly.
//
// All public methods may be called from any thread. Lock order: a task's own
// mutex, then `multi_mutex_`, then `tasks_mutex_` or `sockets_mutex_` (never
// both); `overrides_mutex_` and `settings_mutex_` are taken alone or under a
// task's mutex. Those two, `idle_mutex_`, `ops_mutex_` (also taken under
// `sockets_mutex_`) and the timer's mutex are leaves.
//
// Finished easy handles go back to a small pool (at most kMaxIdleHandles,
// reset to libcurl's defaults) for the next transfer, which spares libcurl's
// set-up and tear-down of a handle per request. A reset handle keeps no
// option of its last transfer; connections and caches live in the multi
// handle either way.
//
// Work on the multi handle (a transfer to add, the readiness set's reports,
// libcurl's timer) is queued, and one thread at a time, the driver, does all
// that is queued: the event-loop handler that queues work while none is
// being done becomes the driver; every other thread leaves its work in the
// queue and goes on, instead of waiting for the multi lock. Each batch is
// done under the multi lock, as libcurl requires. A driver that keeps
// finding work posts the rest to the event loop after a few rounds, so that
// busy transfers cannot keep one thread to themselves. So libcurl is driven
// as by one thread of its own, without the hand-offs between loop threads
// that waiting on each socket apart would cost, while the loop's other
// threads stay free for other work.
//
// libcurl's socket and timer callbacks run inside multi calls with
// `multi_mutex_` held; of the caller's code they run only a response's
// data_callback, which stores bytes. The tasks run every other callback on
// their own strands; a finished transfer whose strand is idle has its
// completion run by the driver, after every lock is released, and what that
// completion starts is queued for the driver's next round. While it runs,
// no other transfer of the service moves: a completion callback therefore
// must not block waiting for any transfer of the same service.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "base/Mutex.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace Vantrel::Platform {
class ReadinessSet;
}  // namespace Vantrel::Platform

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

  // Registers the task's easy handle; libcurl gets it from the driver, on an
  // event-loop thread unless a driver is at work. A failure completes the
  // task (posted) with the multi code; nothing is thrown.
  void add_task(const std::shared_ptr<HttpClientTask>& task) EXCLUDES(multi_mutex_, tasks_mutex_, ops_mutex_);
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
  void on_socket(curl_socket_t fd, int what) REQUIRES(multi_mutex_) EXCLUDES(sockets_mutex_, ops_mutex_);
  void on_timer(int64_t timeout_ms) REQUIRES(multi_mutex_) EXCLUDES(ops_mutex_);
  void timer_expired() EXCLUDES(multi_mutex_, ops_mutex_);
  // Work for the multi handle: a task to add, the reports of the readiness
  // set, a socket action on one descriptor, or one on CURL_SOCKET_TIMEOUT.
  struct Op {
    enum class Kind { Add, Poll, Socket, Timeout };
    Kind kind = Kind::Timeout;
    std::shared_ptr<HttpClientTask> task;  // Add
    CURL* easy = nullptr;                  // Add: taken while the caller held the task's lock
    int fd = -1;                           // Socket: a refused watch's descriptor
    int event = 0;                         // Socket: the CURL_CSELECT_* bits
    unsigned wait = 0;                     // Poll: the wait's number
  };
  // Queues the work; true when the caller has become the driver and must
  // run drive() (or have it run).
  bool queue(Op op) EXCLUDES(ops_mutex_);
  // Queues the work and drives it on this thread when no driver is at work.
  void submit(Op op) EXCLUDES(multi_mutex_, ops_mutex_);
  void post_drive();
  // The driver, on an event-loop thread with nothing of the caller's below:
  // takes what is queued and does it under the multi lock, then completes
  // what finished, until the queue is empty; after a few rounds the rest is
  // posted to the event loop.
  void drive() EXCLUDES(multi_mutex_, ops_mutex_);
  using NotAdded = std::pair<std::shared_ptr<HttpClientTask>, CURLMcode>;
  void perform(Op& op, std::vector<NotAdded>& not_added) REQUIRES(multi_mutex_)
      EXCLUDES(tasks_mutex_, sockets_mutex_, ops_mutex_);
  // One socket action; the descriptor is watched again while libcurl still
  // waits on it.
  void act_on(int fd, int event) REQUIRES(multi_mutex_) EXCLUDES(sockets_mutex_, ops_mutex_);
  // Arms the record's watch for what libcurl wants; a refused watch is
  // reported to libcurl as an error on the descriptor, by the driver.
  void watch(HttpServiceSocket& record) REQUIRES(multi_mutex_, sockets_mutex_) EXCLUDES(ops_mutex_);
  // The event loop waits on the readiness set while a descriptor is watched,
  // and only then: a pending wait keeps the service alive.
  void update_set_wait() REQUIRES(multi_mutex_) EXCLUDES(sockets_mutex_);
  // A transfer libcurl has finished and let go, whose ending the service has
  // claimed: its outcome is read from the handle after the multi lock is
  // released, since nothing else touches the handle any more.
  struct Finished {
    std::shared_ptr<HttpClientTask> task;
    CURL* easy;
    CURLcode result;
  };
  void check_multi_info(std::vector<Finished>& finished) REQUIRES(multi_mutex_) EXCLUDES(tasks_mutex_);
  // `here`: on an event-loop thread with nothing of the caller's below (the
  // driver), where a completion runs at once when its strand is idle;
  // otherwise every completion is posted to its strand.
  static void complete_finished(std::vector<Finished>& finished, bool here) EXCLUDES(multi_mutex_);
  void shutdown_locked() REQUIRES(multi_mutex_) EXCLUDES(tasks_mutex_, sockets_mutex_);

  // libcurl's timer, on the event loop.
  struct MultiTimer;
  // Starts a wait of `timer` ending at `at` (a steady-clock time); the
  // caller holds the timer's mutex.
  void arm_multi_timer(MultiTimer& timer, std::chrono::steady_clock::time_point at);

  mutable Mutex multi_mutex_;
  mutable Mutex tasks_mutex_ ACQUIRED_AFTER(multi_mutex_);
  mutable Mutex sockets_mutex_ ACQUIRED_AFTER(multi_mutex_);  // also the records' plain fields
  mutable Mutex overrides_mutex_;
  mutable Mutex settings_mutex_;
  mutable Mutex idle_mutex_ ACQUIRED_AFTER(multi_mutex_);  // a leaf
  mutable Mutex ops_mutex_ ACQUIRED_AFTER(multi_mutex_, sockets_mutex_);  // a leaf
  std::unique_ptr<MultiTimer> multi_timer_ GUARDED_BY(multi_mutex_);
  // libcurl's descriptors, watched as one by the event loop; made by init(),
  // dropped by shutdown().
  std::unique_ptr<Platform::ReadinessSet> set_ GUARDED_BY(multi_mutex_);
  struct SetWait;
  std::unique_ptr<SetWait> set_wait_ GUARDED_BY(multi_mutex_);
  // Carried over from a dropped set's waits, so that a late report of one of
  // them is never taken for a wait of the next set.
  unsigned last_set_wait_number_ GUARDED_BY(multi_mutex_) = 0;
  // Records whose descriptor libcurl waits on.
  size_t wanted_ GUARDED_BY(sockets_mutex_) = 0;
  std::vector<Op> ops_ GUARDED_BY(ops_mutex_);
  // A driver is at work (or posted): queued work is its to do.
  bool driving_ GUARDED_BY(ops_mutex_) = false;
  // A socket action on CURL_SOCKET_TIMEOUT is queued; one serves all asked.
  bool timeout_queued_ GUARDED_BY(ops_mutex_) = false;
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
