#pragma once
// Shared pieces of the local socket server tests: an event loop run by worker
// threads, a listening socket in a temporary folder, a blocking client, and a
// request evaluator that records what it was handed and answers through a
// real result registry.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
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

// A blocking client connection; reads give up after a few seconds so a test
// that fails cannot hang.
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
    timeval limit{5, 0};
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
