#include "keldrin/HelperServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"
#include "platform/launch/LaunchJob.h"

namespace Vantrel::Keldrin {

// One accepted peer. Shared by its reader and the jobs it submitted, so the
// descriptor stays open (and is not reused) until the last reply is written.
struct HelperServer::Connection {
  int fd = -1;
  Caller caller;
  std::mutex write_mutex;  // serialises whole frames on fd; a leaf lock
  std::atomic<std::size_t> in_flight{0};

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
    std::lock_guard lock(readers_mutex_);
    readers.swap(readers_);
  }
  for (auto& reader : readers) reader.thread.join();
  {
    std::lock_guard lock(jobs_mutex_);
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
  std::lock_guard lock(readers_mutex_);
  for (auto it = readers_.begin(); it != readers_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = readers_.erase(it);
    } else {
      ++it;
    }
  }
}

void HelperServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      helperLog(3, "listener poll failed (errno %d)", errno);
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
      std::lock_guard lock(readers_mutex_);
      if (readers_.size() >= env_.config.max_connections) {
        helperLog(4, "refused peer pid %d uid %u: %zu connections open", caller.pid, caller.uid, readers_.size());
        Vantrel::Platform::close_descriptor(fd);
        continue;
      }
    }
    // A client that stops reading makes its replies fail instead of holding a worker.
    timeval send_timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
    helperLog(5, "Configuring message event handler for helper.");
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->caller = caller;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(readers_mutex_);
    readers_.push_back(Reader{std::thread([this, connection, finished] {
                                read_loop(connection);
                                finished->store(true);
                              }),
                              finished});
  }
}

void HelperServer::read_loop(const std::shared_ptr<Connection>& connection) {
  std::string buffer;
  std::size_t consumed = 0;
  char chunk[16384];
  while (true) {
    pollfd fds[2] = {{connection->fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t got = ::recv(connection->fd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    bool bad = false;
    while (buffer.size() - consumed >= 4) {
      std::uint32_t length = frame_length(reinterpret_cast<const unsigned char*>(buffer.data() + consumed));
      if (length > kMaxFrameBytes) {
        helperLog(4, "peer pid %d uid %u sent a frame of %u bytes; closing", connection->caller.pid,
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
    helperLog(4, "peer pid %d uid %u sent a frame without a request id; closing", connection->caller.pid,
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
    helperLog(4, "peer pid %d uid %u has %zu requests running; refusing more", connection->caller.pid,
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
    --connection->in_flight;
  });
  return true;
}

void HelperServer::send_reply(Connection& connection, std::uint64_t id, HelperOperation* operation,
                              const HelperReply& reply) {
  helperLog(5, "peer uid %u pid %d: %s -> %lld", connection.caller.uid, connection.caller.pid,
            operation ? operation_name(*operation) : "(invalid request)", static_cast<long long>(reply.code));
  std::string frame = encode_frame(HelperMessage{id, reply_values(reply)});
  std::lock_guard lock(connection.write_mutex);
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
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
}

void HelperServer::work_loop() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and every queued job has run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      helperLog(3, "a request failed unexpectedly");
    }
  }
}

}  // namespace Vantrel::Keldrin
