#include "vantrel/net/HttpService.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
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

// Rounds a driver runs before it posts the rest, so that one busy transfer
// cannot keep a loop thread to itself.
constexpr int kMaxDriveRounds = 8;

}  // namespace

// libcurl moves its timer several times per transfer. Moving a pending wait
// cancels it, and every cancelled wait is a handler that wakes a loop thread
// for nothing; so a wait already due no later than libcurl's new time stays,
// and when it ends early it waits again for the time libcurl asked last.
struct HttpService::MultiTimer {
  using TimePoint = boost::asio::steady_timer::time_point;
  explicit MultiTimer(boost::asio::io_context& event_loop) : timer(event_loop) {}
  Mutex mutex;  // a leaf
  boost::asio::steady_timer timer GUARDED_BY(mutex);
  // What libcurl asked for last; none after "never".
  bool due GUARDED_BY(mutex) = false;
  TimePoint due_at GUARDED_BY(mutex);
  // A wait is pending, ending at `waiting_until`.
  bool waiting GUARDED_BY(mutex) = false;
  TimePoint waiting_until GUARDED_BY(mutex);
};

// The event loop's wait on the readiness set.
struct HttpService::SetWait {
  SetWait(boost::asio::io_context& loop, int fd) : descriptor(loop) {
    boost::system::error_code error;
    descriptor.assign(fd, error);
    usable = !error;
  }
  ~SetWait() {
    // The set owns its descriptor.
    if (usable) descriptor.release();
  }
  boost::asio::posix::stream_descriptor descriptor;
  bool usable = false;
  bool pending = false;
  unsigned number = 0;  // of the pending wait; a report of an older one changes nothing

  // Unsigned: a long-lived service arms more waits than an int counts.
  unsigned next_number() { return ++number; }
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
    if (!set_) {
      auto set = Platform::ReadinessSet::create();
      if (!set) throw std::runtime_error("Could not init the CURL multi features.");
      auto wait = std::make_unique<SetWait>(loop, set->descriptor());
      // Without the loop's wait no transfer would ever move.
      if (!wait->usable) throw std::runtime_error("Could not init the CURL multi features.");
      wait->number = last_set_wait_number_;
      set_wait_ = std::move(wait);
      set_ = std::move(set);
    }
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
  // The caller holds the task's lock and may be anywhere: the add is left to
  // the driver at work, or to one on the event loop.
  Op op;
  op.kind = Op::Kind::Add;
  op.task = task;
  op.easy = easy;
  if (queue(std::move(op))) post_drive();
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
  update_set_wait();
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
    update_set_wait();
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
  if (multi_timer_) {
    MutexLock timer_lock(multi_timer_->mutex);
    multi_timer_->due = false;
    multi_timer_->waiting = false;
    multi_timer_->timer.cancel();
  }
  std::vector<CURL*> idle;
  {
    MutexLock idle_lock(idle_mutex_);
    keep_idle_ = false;
    idle.swap(idle_handles_);
  }
  for (CURL* easy : idle) curl_easy_cleanup(easy);
  {
    // libcurl closed its connections through close_socket; what is left are
    // records of its own descriptors, which it closed itself.
    MutexLock lock(sockets_mutex_);
    sockets_.clear();
    wanted_ = 0;
  }
  update_set_wait();
  // A service shut down holds no descriptor; init() makes the set again.
  if (set_wait_) last_set_wait_number_ = set_wait_->number;
  set_wait_.reset();
  set_.reset();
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

curl_socket_t HttpService::open_socket(curlsocktype purpose, const curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || !address) return CURL_SOCKET_BAD;
  if (address->family != AF_INET && address->family != AF_INET6) return CURL_SOCKET_BAD;
  const int fd = Platform::open_tcp_socket(address->family);
  if (fd < 0) return CURL_SOCKET_BAD;
  auto record = std::make_shared<HttpServiceSocket>(fd);
  record->reported = true;
  MutexLock lock(sockets_mutex_);
  auto& slot = sockets_[fd];
  // A record left under this number belongs to a descriptor that libcurl
  // closed without telling us; the number is this socket's now.
  if (slot && slot->wants()) --wanted_;
  slot = std::move(record);
  return fd;
}

int HttpService::close_socket(curl_socket_t fd) {
  {
    MutexLock lock(sockets_mutex_);
    auto it = sockets_.find(fd);
    if (it != sockets_.end()) {
      if (it->second->wants()) --wanted_;
      sockets_.erase(it);
    }
  }
  // Closing takes it out of the readiness set.
  Platform::close_socket_descriptor(fd);
  return 0;
}

void HttpService::on_socket(curl_socket_t fd, int what) {
  MutexLock lock(sockets_mutex_);
  auto it = sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == sockets_.end()) return;
    HttpServiceSocket& record = *it->second;
    if (record.wants()) --wanted_;
    record.want_read = false;
    record.want_write = false;
    // Left in the set: a watch still armed reports once more at most, and
    // that report is ignored; watching the descriptor again is then one
    // change instead of two.
    record.armed = false;
    // An idle connection in libcurl's cache keeps its record, unwatched;
    // libcurl's own descriptors (such as its resolver's wake-up pipe) go.
    if (!record.reported) sockets_.erase(it);
    return;
  }
  if (it == sockets_.end()) {
    // Also libcurl's own descriptors: without watching its threaded
    // resolver's wake-up pipe no name lookup would finish.
    it = sockets_.emplace(fd, std::make_shared<HttpServiceSocket>(fd)).first;
  }
  HttpServiceSocket& record = *it->second;
  const bool wanted = record.wants();
  record.want_read = (what & CURL_POLL_IN) != 0;
  record.want_write = (what & CURL_POLL_OUT) != 0;
  if (wanted != record.wants()) record.wants() ? ++wanted_ : --wanted_;
  if (record.wants()) {
    watch(record);
  } else {
    record.armed = false;
  }
}

void HttpService::watch(HttpServiceSocket& record) {
  if (set_->watch(record.fd, record.want_read, record.want_write)) {
    record.armed = true;
    record.refused = false;
    return;
  }
  // Could not watch it: end the transfers on it rather than leave them
  // waiting forever. libcurl hears of it from the driver, not from inside
  // the call that may be running now.
  Log::log_printf(Log::Error, Log::kHTTPRequests, "could not watch a socket: %s", std::strerror(errno));
  record.armed = false;
  record.refused = true;
  Op op;
  op.kind = Op::Kind::Socket;
  op.fd = record.fd;
  op.event = CURL_CSELECT_ERR;
  if (queue(std::move(op))) post_drive();
}

void HttpService::update_set_wait() {
  if (!set_wait_) return;
  SetWait& wait = *set_wait_;
  size_t wanted = 0;
  {
    MutexLock lock(sockets_mutex_);
    wanted = wanted_;
  }
  if (wanted == 0) {
    if (wait.pending) {
      // Lets the service go once its owners have.
      wait.pending = false;
      wait.next_number();
      wait.descriptor.cancel();
    }
    return;
  }
  if (wait.pending) return;
  wait.pending = true;
  const unsigned number = wait.next_number();
  wait.descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                             [self = shared_from_this(), number](const boost::system::error_code& error) {
                               if (error == boost::asio::error::operation_aborted) return;
                               Op op;
                               op.kind = Op::Kind::Poll;
                               op.wait = number;
                               self->submit(std::move(op));
                             });
}

void HttpService::timer_expired() { submit(Op{}); }

bool HttpService::queue(Op op) {
  MutexLock lock(ops_mutex_);
  if (op.kind == Op::Kind::Timeout) {
    if (timeout_queued_) return false;
    timeout_queued_ = true;
  }
  ops_.push_back(std::move(op));
  if (driving_) return false;
  driving_ = true;
  return true;
}

void HttpService::submit(Op op) {
  if (queue(std::move(op))) drive();
}

void HttpService::post_drive() {
  boost::asio::post(loop, [self = shared_from_this()] { self->drive(); });
}

void HttpService::act_on(int fd, int event) {
  int running = 0;
  const CURLMcode code = curl_multi_socket_action(multi_, fd, event, &running);
  if (code != CURLM_OK) {
    shutdown_locked();
    return;
  }
  if (fd == CURL_SOCKET_TIMEOUT) return;
  // libcurl re-arms through on_socket what it changes; a watch that reported
  // and still stands is armed again here.
  MutexLock lock(sockets_mutex_);
  auto it = sockets_.find(fd);
  // A refused watch is tried again only when libcurl asks anew: retrying
  // here after the error it was told of would go round for ever.
  if (it != sockets_.end() && it->second->wants() && !it->second->armed && !it->second->refused)
    watch(*it->second);
}

void HttpService::perform(Op& op, std::vector<NotAdded>& not_added) {
  switch (op.kind) {
    case Op::Kind::Add: {
      CURL* easy = op.easy;
      {
        // Cancelled, timed out or shut down while queued: its handle may
        // already serve another transfer.
        MutexLock lock(tasks_mutex_);
        auto it = tasks_.find(easy);
        if (it == tasks_.end() || it->second.owner_before(op.task) || op.task.owner_before(it->second)) return;
      }
      // After shutdown libcurl refuses the null handle with CURLM_BAD_HANDLE.
      const CURLMcode code = curl_multi_add_handle(multi_, easy);
      Log::log_printf(Log::DebugExtra, Log::kHTTPRequests, "curl_multi_add_handle code = %d",
                      static_cast<int>(code));
      if (code != CURLM_OK) {
        // Unregistered first, so that no later ending finds a stale entry.
        {
          MutexLock lock(tasks_mutex_);
          tasks_.erase(easy);
        }
        not_added.emplace_back(op.task, code);
      }
      return;
    }
    case Op::Kind::Poll: {
      if (!multi_ || !set_) return;
      if (set_wait_ && set_wait_->pending && set_wait_->number == op.wait) set_wait_->pending = false;
      Platform::ReadinessSet::Report reports[64];
      const size_t n = set_->take(reports, 64);
      for (size_t i = 0; i < n && multi_; ++i) {
        const auto& report = reports[i];
        int event = 0;
        {
          MutexLock lock(sockets_mutex_);
          auto it = sockets_.find(report.fd);
          // A report for a descriptor libcurl no longer waits on.
          if (it == sockets_.end() || !it->second->wants()) continue;
          HttpServiceSocket& record = *it->second;
          record.armed = false;
          if (report.readable) event |= CURL_CSELECT_IN;
          if (report.writable) event |= CURL_CSELECT_OUT;
          // An error or hang-up ends what libcurl waits for, as readiness does.
          if (report.failed) {
            event |= CURL_CSELECT_ERR;
            if (record.want_read) event |= CURL_CSELECT_IN;
            if (record.want_write) event |= CURL_CSELECT_OUT;
          }
        }
        act_on(report.fd, event);
      }
      return;
    }
    case Op::Kind::Socket: {
      if (!multi_) return;
      {
        // Queued by descriptor number: libcurl may have closed that socket
        // since and opened another under the number, whose record is new.
        MutexLock lock(sockets_mutex_);
        auto it = sockets_.find(op.fd);
        if (it == sockets_.end() || !it->second->refused) return;
      }
      act_on(op.fd, op.event);
      return;
    }
    case Op::Kind::Timeout:
      if (multi_) act_on(CURL_SOCKET_TIMEOUT, 0);
      return;
  }
}

void HttpService::drive() {
  std::vector<Op> batch;
  std::vector<Finished> finished;
  std::vector<NotAdded> not_added;
  for (int round = 0;; ++round) {
    {
      MutexLock lock(ops_mutex_);
      if (ops_.empty()) {
        driving_ = false;
        return;
      }
      if (round >= kMaxDriveRounds) {
        lock.unlock();
        post_drive();  // still the driver: the posted run goes on
        return;
      }
      batch.swap(ops_);
      timeout_queued_ = false;
    }
    {
      MutexLock lock(multi_mutex_);
      for (Op& op : batch) perform(op, not_added);
      check_multi_info(finished);
      update_set_wait();
    }
    batch.clear();
    for (auto& [task, code] : not_added) {
      HttpTransferInfo info(code);
      info.ending = HttpTransferInfo::Ending::AddFailed;
      task->complete(info);
    }
    not_added.clear();
    // What a completion starts is queued, and done by this driver in its next round.
    complete_finished(finished, true);
    finished.clear();
  }
}

void HttpService::on_timer(int64_t timeout_ms) {
  if (!multi_timer_) return;  // only curl calls this, and only once init() made the timer
  MultiTimer& t = *multi_timer_;
  if (timeout_ms < 0) {
    // A pending wait holds the service: with nothing left to time, let it go.
    MutexLock lock(t.mutex);
    t.due = false;
    if (t.waiting) {
      t.waiting = false;  // its handler sees the cancel and does nothing
      t.timer.cancel();
    }
    return;
  }
  if (timeout_ms == 0) {
    // "Now", which libcurl asks for with every transfer added: queued for the
    // driver (this thread's, when one is at work) rather than timed.
    {
      MutexLock lock(t.mutex);
      t.due = false;
    }
    if (queue(Op{})) post_drive();
    return;
  }
  const auto at = MultiTimer::TimePoint::clock::now() + std::chrono::milliseconds(timeout_ms);
  MutexLock lock(t.mutex);
  t.due = true;
  t.due_at = at;
  if (t.waiting && t.waiting_until <= at) return;  // ends early and waits again
  arm_multi_timer(t, at);
}

void HttpService::arm_multi_timer(MultiTimer& t, std::chrono::steady_clock::time_point at) {
  t.mutex.assert_held();
  t.waiting = true;
  t.waiting_until = at;
  t.timer.expires_at(at);  // cancels a pending wait, whose handler then does nothing
  t.timer.async_wait([self = shared_from_this(), &t, at](const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    {
      MutexLock lock(t.mutex);
      // A later wait has replaced this one.
      if (!t.waiting || t.waiting_until != at) return;
      t.waiting = false;
      if (!t.due) return;
      if (t.due_at > MultiTimer::TimePoint::clock::now()) {
        self->arm_multi_timer(t, t.due_at);
        return;
      }
      t.due = false;
    }
    self->timer_expired();
  });
}

void HttpService::check_multi_info(std::vector<Finished>& finished) {
  if (!multi_) return;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    std::shared_ptr<HttpClientTask> task;
    {
      MutexLock lock(tasks_mutex_);
      auto it = tasks_.find(easy);
      if (it == tasks_.end()) continue;
      task = it->second.lock();
      tasks_.erase(it);
    }
    // A timeout or a cancel that claimed first reports the ending itself.
    if (task && task->claim_completion()) finished.push_back({std::move(task), easy, result});
  }
}

void HttpService::complete_finished(std::vector<Finished>& finished, bool here) {
  for (Finished& done : finished) {
    // The snapshot reads some thirty items from the handle: outside the multi
    // lock, which every other transfer's wake-up waits for.
    HttpTransferInfo info(done.easy, done.result);
    info.ending = HttpTransferInfo::Ending::Finished;
    // A hand-off to another loop thread would cost more than a completion
    // usually does; a completion that starts a transfer only queues it.
    done.task->complete_claimed(info, here);
  }
}

}  // namespace Vantrel::Net
