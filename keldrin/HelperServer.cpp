#include "keldrin/HelperServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"
#include "platform/launch/LaunchJob.h"

namespace Vantrel::Keldrin {

// One accepted peer. Shared by its reader and the jobs it submitted, so the
// descriptor stays open (and is not reused) until the last reply is written.
struct HelperServer::Connection {
  int fd = -1;
  Caller caller;
  Mutex write_mutex;  // serialises whole frames on fd; a leaf lock
  std::atomic<std::size_t> in_flight{0};
  // When the peer last sent something or an operation of it last ended.
  std::atomic<std::chrono::steady_clock::rep> last_active{now()};

  static std::chrono::steady_clock::rep now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  void touch() { last_active.store(now()); }
  std::chrono::steady_clock::duration quiet_for() const {
    return std::chrono::steady_clock::duration(now() - last_active.load());
  }

  ~Connection() { Vantrel::Platform::close_descriptor(fd); }
};

HelperServer::HelperServer(int listen_fd, HelperEnvironment& env)
    : env_(env), policy_(env.config, env.users), listen_fd_(listen_fd) {}

HelperServer::~HelperServer() {
  stop();
  Vantrel::Platform::close_descriptor(listen_fd_);
}

void HelperServer::start() {
  if (started_) return;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  started_ = true;
  for (std::size_t i = 0; i < env_.config.workers; ++i) workers_.emplace_back([this] { work_loop(); });
  acceptor_ = std::thread([this] { accept_loop(); });
}

void HelperServer::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  char byte = 1;
  while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  acceptor_.join();
  std::list<Reader> readers;
  {
    MutexLock lock(readers_mutex_);
    readers.swap(readers_);
  }
  for (auto& reader : readers) reader.thread.join();
  {
    MutexLock lock(jobs_mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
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
    // A client that stops reading makes its replies fail instead of holding a worker.
    timeval send_timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
    helperLog(HelperLogLevel::kNotice, "Configuring message event handler for helper.");
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->caller = caller;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    MutexLock lock(readers_mutex_);
    readers_.push_back(Reader{std::thread([this, connection, finished] {
                                read_loop(connection);
                                finished->store(true);
                              }),
                              finished, caller.uid});
  }
}

void HelperServer::read_loop(const std::shared_ptr<Connection>& connection) {
  std::string buffer;
  std::size_t consumed = 0;
  char chunk[16384];
  const auto idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(env_.config.idle_timeout);
  while (true) {
    // An idle connection would hold its place for ever; one still waiting
    // for a reply is not idle.
    auto quiet = connection->quiet_for();
    if (quiet >= idle_timeout && connection->in_flight.load() == 0) {
      helperLog(HelperLogLevel::kNotice, "closing idle connection of peer pid %d uid %u", connection->caller.pid,
                connection->caller.uid);
      ::shutdown(connection->fd, SHUT_RDWR);
      return;
    }
    auto wait = quiet >= idle_timeout ? idle_timeout : idle_timeout - quiet;
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1;
    pollfd fds[2] = {{connection->fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t got = ::recv(connection->fd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    connection->touch();
    buffer.append(chunk, static_cast<std::size_t>(got));
    bool bad = false;
    while (buffer.size() - consumed >= 4) {
      std::uint32_t length = frame_length(reinterpret_cast<const unsigned char*>(buffer.data() + consumed));
      if (length > kMaxFrameBytes) {
        helperLog(HelperLogLevel::kWarning, "peer pid %d uid %u sent a frame of %u bytes; closing", connection->caller.pid,
                  connection->caller.uid, length);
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
    if (bad) break;
    buffer.erase(0, consumed);
    consumed = 0;
  }
  // Replies of running operations still go out; the peer just sends no more.
  ::shutdown(connection->fd, SHUT_RD);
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
    HelperReply reply = run_operation(env_, *operation, *decoded.values, connection->caller);
    send_reply(*connection, id, &*operation, reply);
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
  submit([this, connection, id, op = *operation, request = std::move(*decoded.values)]() mutable {
    HelperReply reply = run_operation(env_, op, request, connection->caller);
    send_reply(*connection, id, &op, reply);
    if (reply.after_reply) reply.after_reply();
    connection->touch();
    --connection->in_flight;
  });
  return true;
}

void HelperServer::send_reply(Connection& connection, std::uint64_t id, HelperOperation* operation,
                              const HelperReply& reply) {
  helperLog(HelperLogLevel::kNotice, "peer uid %u pid %d: %s -> %lld", connection.caller.uid, connection.caller.pid,
            operation ? operation_name(*operation) : "(invalid request)", static_cast<long long>(reply.code));
  std::string frame = encode_frame(HelperMessage{id, reply_values(reply)});
  MutexLock lock(connection.write_mutex);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t put = ::send(connection.fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // the peer went away or stopped reading: the reply is dropped
    }
    sent += static_cast<std::size_t>(put);
  }
}

void HelperServer::submit(std::function<void()> job) {
  {
    MutexLock lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
}

void HelperServer::work_loop() {
  while (true) {
    std::function<void()> job;
    {
      MutexLock lock(jobs_mutex_);
      while (!stopping_ && jobs_.empty()) jobs_ready_.wait(lock.native());
      if (jobs_.empty()) return;  // stopping, and every queued job has run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      helperLog(HelperLogLevel::kError, "a request failed unexpectedly");
    }
  }
}

}  // namespace Vantrel::Keldrin
