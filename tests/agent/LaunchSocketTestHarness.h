#pragma once
// Shared pieces of the local socket server tests: an event loop run by worker
// threads, a listening socket in a temporary folder, a blocking client, a
// client process running as another user, and a request evaluator that records what it was handed and answers through a
// real result registry.
#include <grp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/LaunchSocketAcceptor.h"
#include "agent/LaunchSocketSession.h"
#include "agent/ResultRegistry.h"
#include "platform/launch/LaunchJob.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {

// A listening Unix-domain socket at <temp>/<name>.
class ListeningSocket {
 public:
  ListeningSocket(const TempDir& dir, const std::string& name = "agent.sock")
      : path((dir / name).string()) {
    Vantrel::Platform::UnixSocketResult made = Vantrel::Platform::listen_unix_socket(path, 64);
    if (made.fd < 0) throw std::runtime_error("cannot listen on " + path);
    fd = made.fd;
  }
  ~ListeningSocket() { Vantrel::Platform::close_descriptor(fd); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  std::string path;
  int fd = -1;
};

// A blocking client connection; reads and writes give up after 30 s (only a
// hang takes that long, even on a loaded machine) so a test that fails cannot
// hang.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to " + path);
    }
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends all of `bytes`; false when the agent closed the connection first.
  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Everything the agent writes until it closes the connection. `closed` is
  // false when the read gave up first; `reset` (when given) tells whether the
  // end was a reset rather than a clean end of file.
  std::string read_to_end(bool* closed = nullptr, bool* reset = nullptr) {
    std::string all;
    char chunk[65536];
    bool eof = false;
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n > 0) {
        all.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      eof = n == 0 || errno == ECONNRESET;
      if (reset) *reset = n < 0 && errno == ECONNRESET;
      break;
    }
    if (closed) *closed = eof;
    return all;
  }

  // One receive of at most `max` bytes; empty at the end or on time-out.
  std::string read_some(std::size_t max) {
    std::string piece(max, '\0');
    const ssize_t n = ::recv(fd_, piece.data(), max, 0);
    piece.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return piece;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A client process running as another user. The child is forked while the
// agent's threads run, so it makes only system calls on fixed buffers: it
// takes one request at a time over a pipe, connects, sends it, reads
// everything up to the close and hands that back.
class OtherUserClient {
 public:
  OtherUserClient(const std::string& socket_path, std::uint32_t uid) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    int commands[2], answers[2];
    if (::pipe(commands) != 0 || ::pipe(answers) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(commands[1]);
      ::close(answers[0]);
      child(address, uid, commands[0], answers[1]);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    command_fd_ = commands[1];
    answer_fd_ = answers[0];
  }
  ~OtherUserClient() {
    ::close(command_fd_);
    ::close(answer_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Everything the agent wrote back to `text` (the delimiter is added).
  std::string ask(const std::string& text) {
    const std::string framed = text + std::string(Vantrel::LaunchSocketSession::kDelimiter);
    const std::uint32_t size = static_cast<std::uint32_t>(framed.size());
    if (!write_all(command_fd_, &size, sizeof size) || !write_all(command_fd_, framed.data(), size))
      return "<child gone>";
    std::uint32_t got = 0;
    if (!read_all(answer_fd_, &got, sizeof got)) return "<child gone>";
    std::string reply(got, '\0');
    if (!read_all(answer_fd_, reply.data(), got)) return "<child gone>";
    return reply;
  }

 private:
  [[noreturn]] static void child(const sockaddr_un& address, std::uint32_t uid, int command_fd, int answer_fd) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    static char request[1 << 16];
    static char reply[1 << 16];
    for (;;) {
      std::uint32_t size = 0;
      if (!read_all(command_fd, &size, sizeof size) || size > sizeof request || !read_all(command_fd, request, size))
        ::_exit(0);
      std::uint32_t got = 0;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      timeval limit{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          write_all(fd, request, size)) {
        ssize_t n;
        while (got < sizeof reply && (n = ::read(fd, reply + got, sizeof reply - got)) > 0)
          got += static_cast<std::uint32_t>(n);
      }
      ::close(fd);
      if (!write_all(answer_fd, &got, sizeof got) || !write_all(answer_fd, reply, got)) ::_exit(0);
    }
  }

  pid_t pid_ = -1;
  int command_fd_ = -1;
  int answer_fd_ = -1;
};

// Records every message it is handed and answers according to `policy`; the
// default echoes the text back as the parameter of a 200 "Echo" record.
class FakeEvaluator {
 public:
  using Reply = Vantrel::LaunchSocketRouting::Reply;
  struct Seen {
    std::string text;
    Vantrel::Platform::PeerCredentials peer;
  };

  std::function<void(const std::string&, Reply)> policy = [this](const std::string& text,
                                                                  Reply reply) {
    reply(registry.create_with_params(200, "Echo", {text})->id);
  };

  Vantrel::LaunchSocketRouting routing() {
    Vantrel::LaunchSocketRouting r;
    r.evaluate = [this](const std::string& text, const Vantrel::Platform::PeerCredentials& peer, Reply reply) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({text, peer});
      }
      policy(text, std::move(reply));
    };
    r.reply_text = [this](unsigned long long id) { return Vantrel::take_reply_text(registry, id); };
    return r;
  }

  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::size_t seen_count() const { return seen().size(); }

  // The reply the default policy gives for `text`, as written on the wire.
  static std::string echo_reply(const std::string& text) {
    return Vantrel::VantrelResultType::build_json(200, "Echo", {text}) + "{#}\n";
  }

  Vantrel::ResultRegistry registry;

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace VantrelTest
