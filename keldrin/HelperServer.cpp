#include "keldrin/HelperServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"
#include "platform/launch/LaunchJob.h"

namespace Vantrel::Keldrin {

// One accepted peer. Shared by its thread and the jobs it submitted, so the
// descriptors stay open (and are not reused) until the last reply is queued.
struct HelperServer::Connection {
  int fd = -1;
  int wake_fd = -1;  // an eventfd, written when a worker queues a reply
  Caller caller;
  std::atomic<std::size_t> in_flight{0};
  // When the peer last sent something or an operation of it last ended.
  std::atomic<std::chrono::steady_clock::rep> last_active{now()};

  static std::chrono::steady_clock::rep now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  void touch() { last_active.store(now()); }
  std::chrono::steady_clock::duration quiet_for() const {
    return std::chrono::steady_clock::duration(now() - last_active.load());
  }

  // Queues a whole frame; `after_written` runs once it is written, or at once
  // when the connection's replies are dropped.
  void queue(const std::string& frame, std::function<void()> after_written) {
    bool dropped = false;
    {
      MutexLock lock(replies_mutex);
      dropped = ended;
      if (!dropped) {
        unsent += frame;
        if (after_written) waiting_for_write.emplace_back(written + unsent.size(), std::move(after_written));
      }
    }
    if (dropped) {
      if (after_written) after_written();
      return;
    }
    wake();
  }

  // Called once for each operation that ended or was dropped, after its
  // reply (if any) is queued.
  void operation_ended() {
    touch();
    --in_flight;
    wake();  // the connection may be idle, or done, from now on
  }

  // Counts an operation's end when it goes out of scope, however it goes.
  class Running {
   public:
    explicit Running(Connection& connection) : connection_(connection) {}
    ~Running() { connection_.operation_ended(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Connection& connection_;
  };

  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof(one));
  }

  struct Flushed {
    bool failed = false;  // the peer went away
    bool progressed = false;
    std::size_t unsent = 0;
  };
  // Writes what the socket takes now, without waiting.
  Flushed flush() {
    Flushed result;
    std::vector<std::function<void()>> done;
    {
      MutexLock lock(replies_mutex);
      while (!unsent.empty()) {
        ssize_t put = ::send(fd, unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0) {
          if (errno == EINTR) continue;
          result.failed = errno != EAGAIN && errno != EWOULDBLOCK;
          break;
        }
        unsent.erase(0, static_cast<std::size_t>(put));
        written += static_cast<std::uint64_t>(put);
        result.progressed = true;
      }
      while (!waiting_for_write.empty() && waiting_for_write.front().first <= written) {
        done.push_back(std::move(waiting_for_write.front().second));
        waiting_for_write.pop_front();
      }
      result.unsent = unsent.size();
    }
    for (auto& work : done) work();
    return result;
  }

  // From now on replies are dropped as they come; those queued go now.
  void drop_replies() {
    std::deque<std::pair<std::uint64_t, std::function<void()>>> dropped;
    {
      MutexLock lock(replies_mutex);
      ended = true;
      unsent.clear();
      dropped.swap(waiting_for_write);
    }
    for (auto& entry : dropped) entry.second();
  }

  ~Connection() {
    Vantrel::Platform::close_descriptor(wake_fd);
    Vantrel::Platform::close_descriptor(fd);
  }

 private:
  Mutex replies_mutex;  // a leaf lock
  std::string unsent GUARDED_BY(replies_mutex);  // whole frames, the first perhaps partly written
  std::uint64_t written GUARDED_BY(replies_mutex) = 0;  // bytes written since the connection opened
  // Work for after a reply, by the stream offset where its frame ends.
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting_for_write GUARDED_BY(replies_mutex);
  bool ended GUARDED_BY(replies_mutex) = false;
};

HelperServer::HelperServer(int listen_fd, HelperEnvironment& env, OperationRunner run)
    : env_(env),
      run_(std::move(run)),
      threads_(std::max<std::size_t>(env.config.workers, 2)),
      policy_(env.config, env.users),
      listen_fd_(listen_fd) {}

HelperServer::~HelperServer() {
  stop();
  Vantrel::Platform::close_descriptor(listen_fd_);
}

void HelperServer::start() {
  if (started_) return;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  started_ = true;
  for (std::size_t i = 0; i < threads_; ++i) workers_.emplace_back([this] { work_loop(); });
  acceptor_ = std::thread([this] { accept_loop(); });
}

void HelperServer::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  char byte = 1;
  while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  acceptor_.join();
  // Work that has not started is dropped, so stopping takes no longer than
  // the operations running now; their connections end once those are done.
  {
    MutexLock lock(jobs_mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  std::vector<Job> dropped = take_waiting(nullptr);
  if (!dropped.empty()) helperLog(HelperLogLevel::kNotice, "stopping: %zu requests not started are dropped", dropped.size());
  drop_jobs(std::move(dropped));
  std::list<Reader> readers;
  {
    MutexLock lock(readers_mutex_);
    readers.swap(readers_);
  }
  for (auto& reader : readers) reader.thread.join();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  Vantrel::Platform::close_descriptor(stop_pipe_[0]);
  Vantrel::Platform::close_descriptor(stop_pipe_[1]);
  stop_pipe_[0] = stop_pipe_[1] = -1;
}

void HelperServer::reap_finished_readers() {
  MutexLock lock(readers_mutex_);
  for (auto it = readers_.begin(); it != readers_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = readers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool HelperServer::place_left_for(const Caller& caller) {
  const HelperConfig& config = env_.config;
  std::size_t open = 0;
  std::size_t not_root = 0;
  std::size_t same_user = 0;
  for (const auto& reader : readers_) {
    if (reader.finished->load()) continue;
    ++open;
    if (reader.uid != 0) ++not_root;
    if (reader.uid == caller.uid) ++same_user;
  }
  const char* why = nullptr;
  if (open >= config.max_connections) {
    why = "every connection place is taken";
  } else if (caller.uid != 0) {
    // Root always finds a place, however many connections the others hold.
    std::size_t kept = std::min(config.connections_kept_for_root, config.max_connections - 1);
    if (not_root >= config.max_connections - kept) why = "the places left are kept for root";
    else if (same_user >= config.max_connections_per_user) why = "its uid holds its share of the places";
  }
  if (!why) return true;
  helperLog(HelperLogLevel::kWarning, "refused peer pid %d uid %u: %s (%zu connections open)", caller.pid, caller.uid,
            why, open);
  return false;
}

void HelperServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      helperLog(HelperLogLevel::kError, "listener poll failed (errno %d)", errno);
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: give the running requests time to finish rather
      // than spinning on a listener that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wait_stop = {stop_pipe_[0], POLLIN, 0};
        ::poll(&wait_stop, 1, 100);
      }
      continue;
    }
    reap_finished_readers();
    auto credentials = Vantrel::Platform::peer_credentials(fd);
    if (!credentials) {
      Vantrel::Platform::close_descriptor(fd);
      continue;
    }
    Caller caller{credentials->pid, credentials->uid, credentials->gid};
    if (!policy_.admit(caller)) {
      Vantrel::Platform::close_descriptor(fd);
      continue;
    }
    {
      MutexLock lock(readers_mutex_);
      if (!place_left_for(caller)) {
        Vantrel::Platform::close_descriptor(fd);
        continue;
      }
    }
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
      Vantrel::Platform::close_descriptor(fd);
      continue;
    }
    helperLog(HelperLogLevel::kNotice, "Configuring message event handler for helper.");
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->wake_fd = wake_fd;
    connection->caller = caller;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    MutexLock lock(readers_mutex_);
    readers_.push_back(Reader{std::thread([this, connection, finished] {
                                serve(connection);
                                finished->store(true);
                              }),
                              finished, caller.uid});
  }
}

void HelperServer::serve(const std::shared_ptr<Connection>& connection) {
  using Clock = std::chrono::steady_clock;
  Connection& peer = *connection;
  std::string buffer;
  std::size_t consumed = 0;
  char chunk[16384];
  const auto idle_timeout = std::chrono::duration_cast<Clock::duration>(env_.config.idle_timeout);
  bool reading = true;  // until the peer stops sending, sends a bad frame, or the server stops
  const auto stop_reading = [&] {
    reading = false;
    ::shutdown(peer.fd, SHUT_RD);
  };
  bool stalled = false;  // replies wait and none went out since stalled_since
  Clock::time_point stalled_since{};
  while (true) {
    // Read before the replies are looked at: a job queues its reply before
    // it stops counting.
    const bool none_running = peer.in_flight.load() == 0;
    const Connection::Flushed flushed = peer.flush();
    if (flushed.failed) break;  // the peer went away
    const auto now = Clock::now();
    if (flushed.unsent == 0) {
      stalled = false;
    } else if (flushed.progressed || !stalled) {
      stalled = true;
      stalled_since = now;
    }
    if (stalled && now - stalled_since >= kSendTimeout) {
      helperLog(HelperLogLevel::kWarning, "peer pid %d uid %u read no reply for %lld s; closing its connection",
                peer.caller.pid, peer.caller.uid, static_cast<long long>(kSendTimeout.count()));
      ::shutdown(peer.fd, SHUT_RDWR);
      break;
    }
    // An idle connection would hold its place for ever; one still waiting
    // for a reply is not idle.
    const bool settled = none_running && flushed.unsent == 0;
    if (!reading && settled) break;
    const auto quiet = peer.quiet_for();
    if (reading && settled && quiet >= idle_timeout) {
      helperLog(HelperLogLevel::kNotice, "closing idle connection of peer pid %d uid %u", peer.caller.pid,
                peer.caller.uid);
      ::shutdown(peer.fd, SHUT_RDWR);
      break;
    }
    Clock::duration wait = std::chrono::seconds(60);
    if (reading && settled) wait = std::min(wait, idle_timeout - quiet);
    if (stalled) wait = std::min(wait, stalled_since + kSendTimeout - now);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1;
    // A peer whose replies pile up gets nothing more read until it takes them.
    short events = 0;
    if (reading && flushed.unsent < kMaxQueuedReplyBytes) events |= POLLIN;
    if (flushed.unsent > 0) events |= POLLOUT;
    pollfd fds[3] = {{peer.fd, events, 0},
                     {peer.wake_fd, POLLIN, 0},
                     {stop_pipe_[0], static_cast<short>(reading ? POLLIN : 0), 0}};
    int ready = ::poll(fds, 3, static_cast<int>(wait_ms));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(peer.wake_fd, &count, sizeof(count));
    }
    // Replies of running operations still go out; the peer just sends no more.
    if (fds[2].revents != 0) stop_reading();
    if (!reading || (fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // the peer is gone
      continue;
    }
    ssize_t got = ::recv(peer.fd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      stop_reading();
      continue;
    }
    peer.touch();
    buffer.append(chunk, static_cast<std::size_t>(got));
    bool bad = false;
    while (buffer.size() - consumed >= 4) {
      std::uint32_t length = frame_length(reinterpret_cast<const unsigned char*>(buffer.data() + consumed));
      if (length > kMaxFrameBytes) {
        helperLog(HelperLogLevel::kWarning, "peer pid %d uid %u sent a frame of %u bytes; closing", peer.caller.pid,
                  peer.caller.uid, length);
        bad = true;
        break;
      }
      if (buffer.size() - consumed < 4 + std::size_t{length}) break;
      if (!handle_frame(connection, std::string_view(buffer).substr(consumed + 4, length))) {
        bad = true;
        break;
      }
      consumed += 4 + std::size_t{length};
    }
    if (bad) {
      stop_reading();
      continue;
    }
    buffer.erase(0, consumed);
    consumed = 0;
  }
  // Replies still to come from running operations are dropped as they come,
  // and what has not started will not.
  peer.drop_replies();
  std::vector<Job> dropped = take_waiting(&peer);
  if (!dropped.empty()) {
    helperLog(HelperLogLevel::kNotice, "peer pid %d uid %u is gone; %zu of its requests not started are dropped",
              peer.caller.pid, peer.caller.uid, dropped.size());
  }
  drop_jobs(std::move(dropped));
  // The connection keeps its place until its last operation has ended.
  while (peer.in_flight.load() > 0) {
    pollfd woken = {peer.wake_fd, POLLIN, 0};
    if (::poll(&woken, 1, -1) > 0) {
      std::uint64_t count = 0;
      (void)!::read(peer.wake_fd, &count, sizeof(count));
    }
  }
}

bool HelperServer::handle_frame(const std::shared_ptr<Connection>& connection, std::string_view payload) {
  DecodedPayload decoded = decode_payload(payload);
  if (!decoded.request_id) {
    helperLog(HelperLogLevel::kWarning, "peer pid %d uid %u sent a frame without a request id; closing", connection->caller.pid,
              connection->caller.uid);
    return false;
  }
  std::uint64_t id = *decoded.request_id;
  std::optional<HelperOperation> operation;
  if (decoded.values) operation = requested_operation(*decoded.values);
  if (!operation) {
    send_reply(*connection, id, nullptr, HelperReply{kHelperFailed, std::nullopt, {}});
    return true;
  }
  if (answers_at_once(*operation)) {
    send_reply(*connection, id, &*operation, run_operation(env_, *operation, *decoded.values, connection->caller));
    return true;
  }
  if (connection->in_flight.load() >= env_.config.max_requests_per_connection) {
    helperLog(HelperLogLevel::kWarning, "peer pid %d uid %u has %zu requests running; refusing more", connection->caller.pid,
              connection->caller.uid, connection->in_flight.load());
    bool removal = *operation == HelperOperation::kUninstall || *operation == HelperOperation::kExecuteUninstaller;
    send_reply(*connection, id, &*operation,
               HelperReply{removal ? kHelperRemovalFailed : kHelperFailed, std::nullopt, {}});
    return true;
  }
  ++connection->in_flight;
  Job job{connection->caller.uid, connection, runs_long(*operation), {}};
  job.run = [this, connection, id, op = *operation, request = std::move(*decoded.values)]() mutable {
    const Connection::Running running(*connection);
    send_reply(*connection, id, &op, run_(env_, op, request, connection->caller));
  };
  if (!submit(std::move(job))) {
    // Stopping: the request gets its answer at once.
    bool removal = *operation == HelperOperation::kUninstall || *operation == HelperOperation::kExecuteUninstaller;
    const Connection::Running running(*connection);
    send_reply(*connection, id, &*operation, HelperReply{removal ? kHelperRemovalFailed : kHelperFailed, std::nullopt, {}});
  }
  return true;
}

void HelperServer::send_reply(Connection& connection, std::uint64_t id, HelperOperation* operation,
                              HelperReply reply) {
  helperLog(HelperLogLevel::kNotice, "peer uid %u pid %d: %s -> %lld", connection.caller.uid, connection.caller.pid,
            operation ? operation_name(*operation) : "(invalid request)", static_cast<long long>(reply.code));
  connection.queue(encode_frame(HelperMessage{id, reply_values(reply)}), std::move(reply.after_reply));
}

bool HelperServer::submit(Job job) {
  {
    MutexLock lock(jobs_mutex_);
    if (stopping_) return false;
    AccountJobs& account = accounts_[job.uid];
    if (!account.waits()) turns_.push_back(job.uid);
    (job.long_running ? account.long_waiting : account.short_waiting).push_back(std::move(job));
  }
  jobs_ready_.notify_one();
  return true;
}

std::optional<HelperServer::Job> HelperServer::take_job() {
  if (stopping_) return std::nullopt;
  // One thread is always left to the other uids, and one to short jobs.
  const std::size_t share = threads_ - 1;
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    AccountJobs& account = accounts_[*turn];
    const bool room = account.running < share;
    std::deque<Job>* from = nullptr;
    // A uid whose share is all long operations may still run one short one.
    if (!account.short_waiting.empty() && (room || account.running == account.long_running))
      from = &account.short_waiting;
    else if (!account.long_waiting.empty() && room && long_running_ < share)
      from = &account.long_waiting;
    else
      continue;
    Job job = std::move(from->front());
    from->pop_front();
    ++account.running;
    if (job.long_running) ++account.long_running, ++long_running_;
    turns_.erase(turn);
    if (account.waits()) turns_.push_back(job.uid);
    return job;
  }
  return std::nullopt;
}

std::vector<HelperServer::Job> HelperServer::take_waiting(const Connection* connection) {
  std::vector<Job> taken;
  MutexLock lock(jobs_mutex_);
  for (auto account = accounts_.begin(); account != accounts_.end();) {
    const std::uint32_t uid = account->first;
    if (connection && uid != connection->caller.uid) {
      ++account;
      continue;
    }
    for (std::deque<Job>* queue : {&account->second.short_waiting, &account->second.long_waiting}) {
      for (auto job = queue->begin(); job != queue->end();) {
        if (!connection || job->connection.get() == connection) {
          taken.push_back(std::move(*job));
          job = queue->erase(job);
        } else {
          ++job;
        }
      }
    }
    if (!account->second.waits()) turns_.erase(std::remove(turns_.begin(), turns_.end(), uid), turns_.end());
    if (!account->second.waits() && account->second.running == 0) {
      account = accounts_.erase(account);
    } else {
      ++account;
    }
  }
  return taken;
}

void HelperServer::drop_jobs(std::vector<Job> jobs) {
  for (Job& job : jobs) {
    job.run = nullptr;
    job.connection->operation_ended();
  }
}

void HelperServer::work_loop() {
  while (true) {
    Job job;
    {
      MutexLock lock(jobs_mutex_);
      std::optional<Job> next;
      while (!(next = take_job())) {
        if (stopping_) return;  // what waited has been dropped
        jobs_ready_.wait(lock.native());
      }
      job = std::move(*next);
    }
    try {
      job.run();
    } catch (...) {
      helperLog(HelperLogLevel::kError, "a request failed unexpectedly");
    }
    // Lets its connection go.
    job.run = nullptr;
    job.connection.reset();
    bool wake_others = false;
    {
      MutexLock lock(jobs_mutex_);
      auto account = accounts_.find(job.uid);
      --account->second.running;
      if (job.long_running) --account->second.long_running, --long_running_;
      // The uid's next job, or another uid's long one, may run now.
      wake_others = !turns_.empty();
      if (account->second.running == 0 && !account->second.waits()) accounts_.erase(account);
    }
    if (wake_others) jobs_ready_.notify_all();
  }
}

}  // namespace Vantrel::Keldrin
