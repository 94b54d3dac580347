#include "vantrel/net/HttpService.h"

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/sockets/StreamSockets.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/net/HttpClientTask.h"
#include "vantrel/net/HttpServiceSocket.h"
#include "vantrel/net/HttpTransferInfo.h"

namespace Vantrel::Net {

namespace {

std::once_flag g_curl_global_once;

// The service whose event-loop handler runs on this thread and will run a
// "time out now" itself before returning.
thread_local const HttpService* t_driving = nullptr;

// Rounds of "time out now" one handler runs before it posts the rest, so that
// one busy transfer cannot keep a loop thread to itself.
constexpr int kMaxDriveRounds = 8;

class DrivingScope {
 public:
  explicit DrivingScope(const HttpService* service) : saved_(t_driving) { t_driving = service; }
  ~DrivingScope() { t_driving = saved_; }
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;

 private:
  const HttpService* saved_;
};

// Device and inode of what `fd` refers to; false when it cannot be told.
bool file_identity(int fd, uint64_t* device, uint64_t* inode) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  *device = static_cast<uint64_t>(info.st_dev);
  *inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace

struct HttpService::MultiTimer {
  explicit MultiTimer(boost::asio::io_context& event_loop) : timer(event_loop) {}
  boost::asio::steady_timer timer;
};

// The timer is made by init(): making one takes a lock every worker shares,
// and a service that is never opened needs none.
HttpService::HttpService(boost::asio::io_context& event_loop) : loop(event_loop) {}

HttpService::~HttpService() {
  try {
    shutdown();
  } catch (...) {
    // A destructor never throws; shutdown only fails on allocation.
  }
}

void HttpService::init() {
  std::call_once(g_curl_global_once, [] { curl_global_init(CURL_GLOBAL_ALL); });
  MutexLock lock(multi_mutex_);
  if (multi_) return;
  CURLM* multi = curl_multi_init();
  if (!multi) throw std::runtime_error("Could not init the CURL multi features.");
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpService::socket_callback);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpService::timer_callback);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, 0L);
  try {
    if (!multi_timer_) multi_timer_ = std::make_unique<MultiTimer>(loop);
  } catch (...) {
    curl_multi_cleanup(multi);
    throw;
  }
  multi_ = multi;
  MutexLock idle_lock(idle_mutex_);
  keep_idle_ = true;
}

CURL* HttpService::take_handle() {
  {
    MutexLock lock(idle_mutex_);
    if (!idle_handles_.empty()) {
      CURL* easy = idle_handles_.back();
      idle_handles_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void HttpService::give_back_handle(CURL* easy) {
  if (!easy) return;
  // Back to libcurl's defaults outside every lock: no option, list or
  // callback of the last transfer reaches the next one.
  curl_easy_reset(easy);
  {
    MutexLock lock(idle_mutex_);
    if (keep_idle_ && idle_handles_.size() < kMaxIdleHandles) {
      idle_handles_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

size_t HttpService::idle_handle_count() const {
  MutexLock lock(idle_mutex_);
  return idle_handles_.size();
}

void HttpService::add_task(const std::shared_ptr<HttpClientTask>& task) {
  CURL* easy = task->easy;
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpService::open_socket_callback);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpService::close_socket_callback);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  {
    MutexLock lock(tasks_mutex_);
    tasks_.emplace(easy, task);
  }
  CURLMcode code;
  {
    MutexLock lock(multi_mutex_);
    code = curl_multi_add_handle(multi_, easy);
  }
  Log::log_printf(Log::DebugExtra, Log::kHTTPRequests, "curl_multi_add_handle code = %d",
                  static_cast<int>(code));
  if (code != CURLM_OK) {
    // Unregister first, so that a completion racing ahead finds no stale entry.
    {
      MutexLock lock(tasks_mutex_);
      tasks_.erase(easy);
    }
    HttpTransferInfo info(code);
    info.ending = HttpTransferInfo::Ending::AddFailed;
    task->complete(info);
  }
}

void HttpService::remove_task(const std::shared_ptr<HttpClientTask>& task) {
  remove_handle(task->easy);
}

void HttpService::remove_handle(CURL* easy) {
  {
    MutexLock lock(tasks_mutex_);
    tasks_.erase(easy);
  }
  MutexLock lock(multi_mutex_);
  if (multi_ && easy) curl_multi_remove_handle(multi_, easy);
}

void HttpService::resume_handle(CURL* easy, const std::function<void()>& first) {
  std::vector<Finished> finished;
  {
    MutexLock lock(multi_mutex_);
    first();
    if (!multi_ || !easy) return;
    {
      MutexLock tasks_lock(tasks_mutex_);
      if (tasks_.count(easy) == 0) return;
    }
    // libcurl asks for a timeout of 0, which drives the transfer on from the
    // event loop.
    curl_easy_pause(easy, CURLPAUSE_CONT);
    check_multi_info(finished);
  }
  complete_finished(finished, false);
}

void HttpService::shutdown() {
  MutexLock lock(multi_mutex_);
  shutdown_locked();
}

void HttpService::shutdown_locked() {
  if (multi_) {
    // libcurl calls back while handles leave and connections close; from a
    // destructor those callbacks could not take a reference to the service.
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, nullptr);
  }
  std::map<CURL*, std::weak_ptr<HttpClientTask>> taken;
  {
    MutexLock lock(tasks_mutex_);
    taken.swap(tasks_);
  }
  for (auto& [easy, weak] : taken) {
    if (multi_) curl_multi_remove_handle(multi_, easy);
    if (auto task = weak.lock()) {
      HttpTransferInfo info(std::string("Canceled for service shutdown."));
      info.ending = HttpTransferInfo::Ending::ServiceShutdown;
      task->complete(info);
    }
  }
  if (multi_) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  if (multi_timer_) multi_timer_->timer.cancel();
  timeout_due_here_ = false;
  std::vector<CURL*> idle;
  {
    MutexLock idle_lock(idle_mutex_);
    keep_idle_ = false;
    idle.swap(idle_handles_);
  }
  for (CURL* easy : idle) curl_easy_cleanup(easy);
  MutexLock lock(sockets_mutex_);
  for (auto& [fd, record] : sockets_) close_record(*record);
  sockets_.clear();
}

void HttpService::snapshot_byte_counts() {
  last_upload_bytes = upload_bytes.exchange(0);
  last_download_bytes = download_bytes.exchange(0);
}

void HttpService::add_resolve_override(const char* host, uint16_t port, const char* address) {
  MutexLock lock(overrides_mutex_);
  overrides_.insert(std::string(host) + ":" + std::to_string(port) + ":" + address);
}

void HttpService::remove_resolve_override(const char* prefix) {
  const std::string start = std::string(prefix) + ":";
  MutexLock lock(overrides_mutex_);
  for (auto it = overrides_.begin(); it != overrides_.end();) {
    if (it->compare(0, start.size(), start) == 0) {
      it = overrides_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpService::clear_resolve_overrides() {
  MutexLock lock(overrides_mutex_);
  overrides_.clear();
}

std::set<std::string> HttpService::resolve_overrides() const {
  MutexLock lock(overrides_mutex_);
  return overrides_;
}

void HttpService::set_ca_file(const std::string& path) {
  MutexLock lock(settings_mutex_);
  ca_file_ = path;
}

std::string HttpService::ca_file() const {
  MutexLock lock(settings_mutex_);
  return ca_file_;
}

size_t HttpService::socket_count() const {
  MutexLock lock(sockets_mutex_);
  return sockets_.size();
}

size_t HttpService::task_count() const {
  MutexLock lock(tasks_mutex_);
  return tasks_.size();
}

// ---- libcurl callbacks -----------------------------------------------------

int HttpService::socket_callback(CURL*, curl_socket_t fd, int what, void* service, void*) {
  if (!service) return 0;
  auto* self = static_cast<HttpService*>(service);
  self->multi_mutex_.assert_held();  // called only inside multi calls
  self->on_socket(fd, what);
  return 0;
}

int HttpService::timer_callback(CURLM*, long timeout_ms, void* service) {
  if (!service) return 0;
  auto* self = static_cast<HttpService*>(service);
  self->multi_mutex_.assert_held();  // called only inside multi calls
  self->on_timer(timeout_ms);
  return 0;
}

curl_socket_t HttpService::open_socket_callback(void* service, curlsocktype purpose,
                                                curl_sockaddr* address) {
  if (!service) return CURL_SOCKET_BAD;
  return static_cast<HttpService*>(service)->open_socket(purpose, address);
}

int HttpService::close_socket_callback(void* service, curl_socket_t fd) {
  if (!service) {
    Platform::close_socket_descriptor(fd);  // libcurl hands the descriptor over for closing either way
    return 0;
  }
  return static_cast<HttpService*>(service)->close_socket(fd);
}

void HttpService::close_record(HttpServiceSocket& record) {
  if (record.closed) return;
  record.closed = true;
  boost::system::error_code ignored;
  if (record.socket->is_open()) {
    record.socket->close(ignored);
  } else {
    Platform::close_socket_descriptor(record.copy);
  }
}

void HttpService::unregister_unwaited(HttpServiceSocket& record) {
  MutexLock lock(sockets_mutex_);
  if (!record.streaming || record.closed || record.read_pending || record.write_pending ||
      !record.socket->is_open()) {
    return;
  }
  boost::system::error_code error;
  record.socket->release(error);
}

curl_socket_t HttpService::open_socket(curlsocktype purpose, const curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || !address) return CURL_SOCKET_BAD;
  boost::asio::ip::tcp protocol = boost::asio::ip::tcp::v4();
  if (address->family == AF_INET6) {
    protocol = boost::asio::ip::tcp::v6();
  } else if (address->family != AF_INET) {
    return CURL_SOCKET_BAD;
  }
  // libcurl gets one descriptor and the event loop watches a duplicate of it.
  // libcurl does not always report the closes of its descriptors; a watched
  // duplicate can then be dropped safely, whereas closing or deregistering
  // libcurl's number could hit a descriptor that has since been reused.
  const int fd = Platform::open_tcp_socket(protocol.family());
  if (fd < 0) return CURL_SOCKET_BAD;
  auto record = watch(fd);
  if (!record) {
    Platform::close_socket_descriptor(fd);
    return CURL_SOCKET_BAD;
  }
  record->reported = true;
  MutexLock lock(sockets_mutex_);
  auto& slot = sockets_[fd];
  // A record left under this number belongs to a descriptor that libcurl
  // closed without telling us.
  if (slot) close_record(*slot);
  slot = std::move(record);
  return fd;
}

std::shared_ptr<HttpServiceSocket> HttpService::watch(int fd) {
  const int copy = Platform::duplicate_descriptor(fd);
  if (copy < 0) return nullptr;
  auto socket = std::make_shared<boost::asio::ip::tcp::socket>(loop);
  boost::system::error_code error;
  socket->assign(boost::asio::ip::tcp::v4(), copy, error);
  if (error) {
    Platform::close_socket_descriptor(copy);
    return nullptr;
  }
  auto record = std::make_shared<HttpServiceSocket>(std::move(socket), fd);
  record->copy = copy;
  if (!file_identity(copy, &record->device, &record->inode)) return nullptr;
  return record;
}

int HttpService::close_socket(curl_socket_t fd) {
  std::shared_ptr<HttpServiceSocket> record;
  {
    MutexLock lock(sockets_mutex_);
    auto it = sockets_.find(fd);
    if (it != sockets_.end()) {
      record = std::move(it->second);
      sockets_.erase(it);
      close_record(*record);
    }
  }
  // libcurl hands its descriptor over for closing.
  Platform::close_socket_descriptor(fd);
  return 0;
}

void HttpService::on_socket(curl_socket_t fd, int what) {
  std::shared_ptr<HttpServiceSocket> record;
  {
    MutexLock lock(sockets_mutex_);
    auto it = sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it == sockets_.end()) return;
      if (it->second->reported) {
        // An idle connection in libcurl's cache: keep the watch, wait for
        // nothing. A wait still pending may end in a socket action that
        // libcurl ignores; it re-arms nothing.
        it->second->want_read = false;
        it->second->want_write = false;
        it->second->idle = true;
        it->second->streaming = false;
        return;
      }
      // libcurl stops watching a descriptor of its own (such as its
      // resolver's wake-up pipe), and may even have closed it already
      // without telling us: drop our duplicate now. Should libcurl watch the
      // descriptor again, a new duplicate is made below.
      close_record(*it->second);
      sockets_.erase(it);
      return;
    }
    if (it != sockets_.end() && it->second->idle) {
      // libcurl may have closed the idle descriptor without telling us and
      // the number been reused since: then the watch belongs to another file.
      uint64_t device = 0;
      uint64_t inode = 0;
      if (file_identity(fd, &device, &inode) && device == it->second->device && inode == it->second->inode) {
        it->second->idle = false;
      } else {
        close_record(*it->second);
        sockets_.erase(it);
        it = sockets_.end();
      }
    }
    if (it == sockets_.end()) {
      // Also libcurl's own descriptors, such as its threaded resolver's
      // wake-up pipe: without watching it no name lookup would finish.
      auto watched = watch(fd);
      if (!watched) return;
      it = sockets_.emplace(fd, std::move(watched)).first;
    }
    record = it->second;
    record->want_read = (what & CURL_POLL_IN) != 0;
    record->want_write = (what & CURL_POLL_OUT) != 0;
  }
  rearm(record);
}

void HttpService::rearm(const std::shared_ptr<HttpServiceSocket>& record) {
  MutexLock lock(sockets_mutex_);
  if (record->closed) return;
  if ((record->want_read || record->want_write) && !record->socket->is_open()) {
    // Registered again for this wait; a socket already readable is reported at once.
    boost::system::error_code error;
    record->socket->assign(boost::asio::ip::tcp::v4(), record->copy, error);
    if (error) {
      // Could not watch it: end the transfers on it rather than leave them waiting forever.
      Log::log_printf(Log::Error, Log::kHTTPRequests, "could not watch a socket: %s", error.message().c_str());
      close_record(*record);
      // libcurl hears of it from the loop, not from inside this call, which
      // may run under the multi lock or inside libcurl itself.
      boost::asio::post(loop, [self = shared_from_this(), record] { self->socket_ready(record, CURL_CSELECT_ERR); });
      return;
    }
  }
  // Each pending wait holds the service, and the record only weakly.
  std::weak_ptr<HttpServiceSocket> weak = record;
  if (record->want_read && !record->read_pending.exchange(true)) {
    record->socket->async_wait(boost::asio::ip::tcp::socket::wait_read,
                               [self = shared_from_this(), weak](const boost::system::error_code&) {
                                 auto alive = weak.lock();
                                 if (!alive) return;
                                 alive->read_pending = false;
                                 self->unregister_unwaited(*alive);
                                 self->socket_ready(alive, CURL_CSELECT_IN);
                               });
  }
  if (record->want_write && !record->write_pending.exchange(true)) {
    record->socket->async_wait(boost::asio::ip::tcp::socket::wait_write,
                               [self = shared_from_this(), weak](const boost::system::error_code&) {
                                 auto alive = weak.lock();
                                 if (!alive) return;
                                 alive->write_pending = false;
                                 self->unregister_unwaited(*alive);
                                 self->socket_ready(alive, CURL_CSELECT_OUT);
                               });
  }
}

void HttpService::socket_ready(const std::shared_ptr<HttpServiceSocket>& record, int event) {
  drive(record, event);
}

void HttpService::drive(std::shared_ptr<HttpServiceSocket> record, int event) {
  std::vector<Finished> finished;
  for (int round = 0;; ++round) {
    {
      MutexLock lock(multi_mutex_);
      if (!multi_) return;
      DrivingScope driving(this);
      const curl_socket_t fd = record ? record->fd : CURL_SOCKET_TIMEOUT;
      if (!record) timeout_due_here_ = false;
      int running = 0;
      const CURLMcode code = curl_multi_socket_action(multi_, fd, record ? event : 0, &running);
      if (code != CURLM_OK) shutdown_locked();
      check_multi_info(finished);
      if (record && running > 0 && multi_) {
        {
          // Still reading after a read: the body is streaming in.
          MutexLock sockets_lock(sockets_mutex_);
          record->streaming = (event & CURL_CSELECT_IN) != 0 && record->want_read;
        }
        rearm(record);
      }
    }
    {
      // A completion run here that starts the next transfer leaves its first
      // run to this handler too.
      DrivingScope driving(this);
      complete_finished(finished, true);
    }
    finished.clear();
    MutexLock lock(multi_mutex_);
    if (!multi_ || !timeout_due_here_) return;
    if (round + 1 >= kMaxDriveRounds) {
      timeout_due_here_ = false;
      post_timeout_run();
      return;
    }
    record = nullptr;
  }
}

void HttpService::on_timer(int64_t timeout_ms) {
  if (!multi_timer_) return;  // only curl calls this, and only once init() made the timer
  if (timeout_ms < 0) {
    multi_timer_->timer.cancel();
    return;
  }
  if (timeout_ms == 0) {
    // "Now", which libcurl asks for with every transfer added: a posted run
    // costs no timer reprogramming, and one run serves every such request
    // made before it begins.
    multi_timer_->timer.cancel();
    if (t_driving == this) {
      // The handler on this thread runs it once its action and completions are done.
      timeout_due_here_ = true;
      return;
    }
    post_timeout_run();
    return;
  }
  multi_timer_->timer.expires_after(std::chrono::milliseconds(timeout_ms));
  multi_timer_->timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (error != boost::asio::error::operation_aborted) self->timer_expired();
  });
}

void HttpService::post_timeout_run() {
  if (timeout_posted_) return;
  timeout_posted_ = true;
  boost::asio::post(loop, [self = shared_from_this()] {
    {
      MutexLock lock(self->multi_mutex_);
      self->timeout_posted_ = false;
    }
    self->timer_expired();
  });
}

void HttpService::timer_expired() { drive(nullptr, 0); }

void HttpService::check_multi_info(std::vector<Finished>& finished) {
  if (!multi_) return;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    std::shared_ptr<HttpClientTask> task;
    bool alone = false;
    {
      MutexLock lock(tasks_mutex_);
      auto it = tasks_.find(easy);
      if (it == tasks_.end()) continue;
      task = it->second.lock();
      tasks_.erase(it);
      alone = tasks_.empty();
    }
    // A timeout or a cancel that claimed first reports the ending itself.
    if (task && task->claim_completion()) finished.push_back({std::move(task), easy, result, alone});
  }
}

void HttpService::complete_finished(std::vector<Finished>& finished, bool here) {
  for (Finished& done : finished) {
    // The snapshot reads some thirty items from the handle: outside the multi
    // lock, which every other transfer's wake-up waits for.
    HttpTransferInfo info(done.easy, done.result);
    info.ending = HttpTransferInfo::Ending::Finished;
    // With other transfers running, the thread goes back to their sockets
    // and another thread runs the completion; with none, a hand-off to
    // another thread would only add a wake-up.
    done.task->complete_claimed(info, here && done.alone);
  }
}

}  // namespace Vantrel::Net
