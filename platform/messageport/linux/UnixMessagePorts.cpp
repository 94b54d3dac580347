#include "platform/messageport/linux/UnixMessagePorts.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/launch/LaunchJob.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

namespace {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;

// How long a sender may send nothing while one of its messages is under way.
constexpr std::chrono::seconds kReceiveTimeout{1};
// How long a frame may take from its first byte to its last: kFrameTime, and
// kFrameTimePerMiB more for each MiB it declares. That is 1 MiB/s, a third of
// what a machine running fifty sanitized test programs at once still moves, so
// only a sender that holds back is cut off; the largest frame has 18 s.
constexpr std::chrono::seconds kFrameTime{2};
constexpr std::chrono::milliseconds kFrameTimePerMiB{1000};
constexpr int64_t kMiB = 1024 * 1024;
// An open connection unused this long is closed by the receiving side.
constexpr std::chrono::seconds kIdleTimeout{30};
// Idle connections a sender keeps per port: enough for every thread that
// sends at once.
constexpr std::size_t kMaxIdlePerPort = 32;
// Frame header: the data's length (u32) and the message id (i32).
constexpr std::size_t kHeaderSize = 8;
// What the receiver writes back for each frame it read whole.
constexpr char kAck = 0x06;
constexpr std::size_t kReadChunk = 16 * 1024;
// Bursts of replies queue here instead of making senders wait.
constexpr int kBacklog = SOMAXCONN;

bool plain_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

uint32_t read_u32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void write_u32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

timeval to_timeval(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) ms = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

bool peer_is_us(int fd) {
  std::optional<Vantrel::Platform::PeerCredentials> peer = Vantrel::Platform::peer_credentials(fd);
  return peer && peer->uid == ::geteuid();
}

class Incoming;

// The connections a port holds, at most kMaxPortConnections. Used on the
// port's thread alone; the figures may be read from any thread.
struct PortConnections {
  std::vector<Incoming*> open;
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> buffered{0};
};

// One sender's connection: frames one after another, each acknowledged with
// one byte as soon as it is read whole, before it is handed on. The peer was
// checked when the connection was accepted. A frame under way must keep
// coming (a connection that gets none of it for kReceiveTimeout is closed)
// and be whole within the time its size allows; one idle for kIdleTimeout is
// closed too (the sender then opens a new one). The room held for a frame
// grows with the bytes that have arrived, never with the length declared.
class Incoming : public std::enable_shared_from_this<Incoming> {
 public:
  Incoming(LocalSocket socket, const MessagePorts::Callback& callback, PortConnections& port)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), callback_(callback), port_(port) {}
  ~Incoming() { release(); }

  void start() {
    port_.open.push_back(this);
    port_.count = port_.open.size();
    registered_ = true;
    last_active_ = std::chrono::steady_clock::now();
    arm(last_active_ + kIdleTimeout);
    read();
  }

  using Clock = std::chrono::steady_clock;

  Clock::time_point last_active() const { return last_active_; }

  // Nothing of a frame has arrived, nor waits on the socket.
  bool idle() {
    if (filled_ > 0) return false;
    char byte;
    return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  void close() { finish(); }

 private:
  uint32_t declared_length() const { return read_u32(reinterpret_cast<const unsigned char*>(buffer_.get())); }

  void read() {
    // Once full, the room doubles, never past the frame under way: a sender
    // gets about twice what it sent, whatever it declares, and a large
    // message is read in place after a few copies. The room is a header and
    // a power of two, so that the largest frame fits without one more.
    if (filled_ == room_) {
      std::size_t room = room_ == 0 ? kHeaderSize + kReadChunk : kHeaderSize + 2 * (room_ - kHeaderSize);
      if (filled_ >= kHeaderSize) room = std::min(room, kHeaderSize + std::size_t{declared_length()});
      set_room(room);
    }
    socket_.async_read_some(asio::buffer(buffer_.get() + filled_, room_ - filled_),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                              self->on_read(ec, n);
                            });
  }

  void on_read(const boost::system::error_code& ec, std::size_t n) {
    // A sender that is done hangs up; a connection closed here already may
    // still see a read that completed before it was.
    if (ec || !socket_.is_open()) return finish();
    last_active_ = Clock::now();
    if (filled_ == 0) frame_started_ = last_active_;
    filled_ += n;
    std::size_t used = 0;
    while (filled_ - used >= kHeaderSize) {
      const auto* header = reinterpret_cast<const unsigned char*>(buffer_.get() + used);
      const uint32_t length = read_u32(header);
      if (length > MessagePorts::kMaxMessageBytes) return finish();
      if (filled_ - used < kHeaderSize + length) break;
      const int32_t message_id = static_cast<int32_t>(read_u32(header + 4));
      const std::string data(buffer_.get() + used + kHeaderSize, length);
      used += kHeaderSize + length;
      // The sender learns that its message arrived; it does not wait for the callback.
      const char ack = kAck;
      const bool answered = ::send(socket_.native_handle(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
      try {
        callback_(message_id, data);
      } catch (...) {
        // A callback that throws loses its own message only.
      }
      // The frame was whole, so it counts; a sender that cannot be answered
      // is gone or stuck.
      if (!answered) return finish();
    }
    if (used > 0) {
      std::memmove(buffer_.get(), buffer_.get() + used, filled_ - used);
      filled_ -= used;
      // What is left began the next frame.
      frame_started_ = last_active_;
      // Give back the room a large message took.
      const std::size_t keep = kHeaderSize + std::max(kReadChunk, std::bit_ceil(filled_));
      if (room_ > std::max(kHeaderSize + 4 * kReadChunk, 2 * keep)) set_room(keep);
    }
    if (filled_ > 0 && timer_.expiry() > deadline()) arm(deadline());
    read();
  }

  // The timer is moved only to an earlier time; when it fires it checks the
  // deadline that holds now and waits again if that is still ahead.
  void arm(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->on_timer();
    });
  }

  void on_timer() {
    if (!socket_.is_open()) return;
    const Clock::time_point at = deadline();
    if (Clock::now() >= at) return finish();
    arm(at);
  }

  // When the connection is closed unless more arrives.
  Clock::time_point deadline() const {
    if (filled_ == 0) return last_active_ + kIdleTimeout;
    Clock::time_point whole = frame_started_ + kFrameTime;
    if (filled_ >= kHeaderSize) whole += kFrameTimePerMiB * static_cast<int64_t>(declared_length()) / kMiB;
    return std::min(last_active_ + kReceiveTimeout, whole);
  }

  void finish() {
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    release();
  }

  // The room for frames under way is exactly `size` bytes, with what has
  // arrived kept. Not initialised: only what was read is ever used.
  void set_room(std::size_t size) {
    filled_ = std::min(filled_, size);
    std::unique_ptr<char[]> moved;
    if (size > 0) {
      moved = std::make_unique_for_overwrite<char[]>(size);
      if (filled_ > 0) std::memcpy(moved.get(), buffer_.get(), filled_);
    }
    buffer_ = std::move(moved);
    port_.buffered += size;
    port_.buffered -= room_;
    room_ = size;
  }

  void release() {
    if (!registered_) return;
    registered_ = false;
    set_room(0);
    port_.open.erase(std::find(port_.open.begin(), port_.open.end(), this));
    port_.count = port_.open.size();
  }

  LocalSocket socket_;
  asio::steady_timer timer_;
  const MessagePorts::Callback& callback_;
  PortConnections& port_;
  bool registered_ = false;  // counted in port_
  std::unique_ptr<char[]> buffer_;  // room_ bytes, the first filled_ of them frames not yet complete
  std::size_t room_ = 0;
  std::size_t filled_ = 0;
  Clock::time_point last_active_;
  Clock::time_point frame_started_;  // the first byte of the frame under way
};

// A socket file listened on, and how to tell it is still the one we made.
struct Listener {
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Listens on one or more socket files (the port's folder and, when we have
// one, the fallback folder) with one thread, so the callback still runs one
// message at a time.
class UnixLocalPort : public LocalMessagePort {
 public:
  UnixLocalPort(std::string name, std::vector<Listener> listeners, MessagePorts::Callback callback)
      : name_(std::move(name)), listeners_(std::move(listeners)), callback_(std::move(callback)) {
    std::size_t adopted = 0;
    try {
      for (; adopted < listeners_.size(); ++adopted) {
        acceptors_.push_back(std::make_unique<Acceptor>(io_, asio::local::stream_protocol(), listeners_[adopted].fd));
      }
    } catch (...) {
      for (; adopted < listeners_.size(); ++adopted) ::close(listeners_[adopted].fd);
      remove_socket_files();
      throw;
    }
    for (const auto& acceptor : acceptors_) accept(*acceptor);
    thread_ = std::thread([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          // A callback that throws loses its own message only.
        }
      }
    });
  }

  ~UnixLocalPort() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    remove_socket_files();
  }

  const std::string& name() const override { return name_; }
  LocalPortUsage usage() const { return LocalPortUsage{connections_.count.load(), connections_.buffered.load()}; }

 private:
  using Acceptor = asio::local::stream_protocol::acceptor;

  // Only files that are still ours: a later port may have replaced one
  // after we stopped answering.
  void remove_socket_files() {
    for (const Listener& l : listeners_) {
      struct stat info;
      if (::lstat(l.path.c_str(), &info) == 0 && info.st_dev == l.dev && info.st_ino == l.ino) ::unlink(l.path.c_str());
    }
  }

  // Whether one more connection may be held: below the cap, or once the
  // connection idle longest has been closed for it. Connections with a frame
  // under way stay: each is closed in the time its frame allows.
  bool make_room() {
    if (connections_.open.size() < kMaxPortConnections) return true;
    Incoming* oldest = nullptr;
    for (Incoming* c : connections_.open) {
      if ((!oldest || c->last_active() < oldest->last_active()) && c->idle()) oldest = c;
    }
    if (!oldest) return false;
    oldest->close();
    return true;
  }

  void accept(Acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](const boost::system::error_code& ec, LocalSocket socket) {
      if (ec == asio::error::operation_aborted) return;
      // A new connection beyond the cap is closed at once (the socket goes
      // out of scope).
      if (!ec && peer_is_us(socket.native_handle()) && make_room()) {
        std::make_shared<Incoming>(std::move(socket), callback_, connections_)->start();
      }
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // Out of descriptors: wait a moment instead of spinning.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
        timer->async_wait([this, &acceptor, timer](const boost::system::error_code& e) {
          if (!e) accept(acceptor);
        });
        return;
      }
      accept(acceptor);
    });
  }

  std::string name_;
  std::vector<Listener> listeners_;
  MessagePorts::Callback callback_;
  // Before io_: the connections it still holds when it goes leave this.
  PortConnections connections_;
  asio::io_context io_;
  std::vector<std::unique_ptr<Acceptor>> acceptors_;
  std::thread thread_;
};

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

MessagePortSendResult from_errno(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == ETIMEDOUT)
    return MessagePortSendResult::kSendTimeout;
  if (error == EPIPE || error == ECONNRESET) return MessagePortSendResult::kBecameInvalid;
  return MessagePortSendResult::kTransportError;
}

}  // namespace

LocalPortUsage local_port_usage(const LocalMessagePort& port) {
  const auto* unix_port = dynamic_cast<const UnixLocalPort*>(&port);
  return unix_port ? unix_port->usage() : LocalPortUsage{};
}

std::string account_runtime_folder() { return "/tmp/vantrel-" + std::to_string(::geteuid()); }

std::string default_private_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/vantrel";
  return account_runtime_folder();
}

std::string fallback_runtime_folder() {
  const std::string account = account_runtime_folder();
  return account == default_private_runtime_folder() ? "" : account;
}

std::string account_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string ensure_private_folder(const std::string& folder) {
  if (folder.empty()) return "no folder";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + folder + ": " + std::strerror(errno);
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return "cannot inspect " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
  if (info.st_uid != ::geteuid()) return folder + " belongs to another account (" + account_name(info.st_uid) + ")";
  if ((info.st_mode & 077) != 0) return folder + " is open to other users";
  return "";
}

UnixMessagePorts::UnixMessagePorts(std::string folder)
    : UnixMessagePorts(folder, folder.empty() ? fallback_runtime_folder() : "") {}

UnixMessagePorts::UnixMessagePorts(std::string folder, std::string fallback_folder)
    : folder_(folder.empty() ? default_private_runtime_folder() : std::move(folder)),
      fallback_folder_(fallback_folder == folder_ ? "" : std::move(fallback_folder)),
      connections_(std::make_shared<Connections>()) {}

std::string UnixMessagePorts::fallback_path(const std::string& name) const {
  // Only a folder of our own, closed to others: else another user could
  // listen there and be handed our messages.
  if (fallback_folder_.empty() || !ensure_private_folder(fallback_folder_).empty()) return "";
  return fallback_folder_ + "/" + name;
}

std::unique_ptr<LocalMessagePort> UnixMessagePorts::create_local(const std::string& name, Callback callback,
                                                                 std::string* error) {
  const auto fail = [&](const std::string& reason) -> std::unique_ptr<LocalMessagePort> {
    if (error) *error = reason;
    return nullptr;
  };
  if (!callback) return fail("no callback");
  if (!plain_name(name)) return fail("not a plain port name: " + name);
  if (std::string reason = ensure_private_folder(folder_); !reason.empty()) return fail(reason);
  // Empty when listening at `path`, else why not.
  const auto listen_at = [&name](const std::string& path, Listener* made) -> std::string {
    Vantrel::Platform::UnixSocketResult listening = Vantrel::Platform::listen_unix_socket(path, kBacklog);
    if (listening.fd < 0) {
      if (listening.failed == Vantrel::Platform::UnixSocketStep::kInUse) return "port " + name + " is taken";
      return "cannot listen on " + path + ": " + Vantrel::Platform::error_text(listening.error);
    }
    struct stat info;
    if (::fstat(listening.fd, &info) != 0 || ::lstat(path.c_str(), &info) != 0) {
      const int e = errno;
      ::close(listening.fd);
      return "cannot inspect " + path + ": " + Vantrel::Platform::error_text(e);
    }
    *made = Listener{path, listening.fd, info.st_dev, info.st_ino};
    return "";
  };
  std::vector<Listener> listeners(1);
  if (std::string reason = listen_at(socket_path(name), &listeners[0]); !reason.empty()) return fail(reason);
  // A peer started without XDG_RUNTIME_DIR sends (answers, above all) to
  // the fallback folder alone: listen there too. Best effort: the port works
  // in its own folder without it, and a live port of another process there
  // is left alone.
  if (const std::string fallback = fallback_path(name); !fallback.empty()) {
    Listener extra;
    if (listen_at(fallback, &extra).empty()) listeners.push_back(extra);
  }
  try {
    return std::make_unique<UnixLocalPort>(name, std::move(listeners), std::move(callback));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

namespace {

// Whether something of ours listens at `path`.
bool listening_at(const std::string& path) {
  if (path.empty() || path.size() > Vantrel::Platform::kMaxUnixSocketPath) return false;
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return errno == EAGAIN;  // a full backlog still means someone listens
  return peer_is_us(fd.get());
}

}  // namespace

bool UnixMessagePorts::remote_exists(const std::string& name) {
  if (!plain_name(name)) return false;
  return listening_at(socket_path(name)) || listening_at(fallback_path(name));
}

// Open connections to other ports that no send is using, by port name.
struct UnixMessagePorts::Connections {
  struct Idle {
    int fd = -1;
    std::chrono::milliseconds send_timeout{0};
    std::chrono::milliseconds receive_timeout{0};
  };

  ~Connections() {
    MutexLock lock(mutex);
    for (auto& [name, list] : idle) {
      for (const Idle& c : list) ::close(c.fd);
    }
  }

  std::optional<Idle> take(const std::string& name) {
    MutexLock lock(mutex);
    auto it = idle.find(name);
    if (it == idle.end() || it->second.empty()) return std::nullopt;
    // The most recently used first: the receiver closes those idle longest.
    const Idle c = it->second.back();
    it->second.pop_back();
    return c;
  }

  void give_back(const std::string& name, const Idle& c) {
    {
      MutexLock lock(mutex);
      std::vector<Idle>& list = idle[name];
      if (list.size() < kMaxIdlePerPort) {
        list.push_back(c);
        return;
      }
    }
    ::close(c.fd);
  }

  Mutex mutex;  // a leaf lock
  std::map<std::string, std::vector<Idle>> idle GUARDED_BY(mutex);
};

UnixMessagePorts::~UnixMessagePorts() = default;

namespace {

enum class Exchange {
  kAcknowledged,  // handed over; the connection can carry another message
  kDelivered,     // handed over; the receiver hung up after it
  kPeerGone,      // the receiver had hung up; it read nothing of this frame
  kFailed,
};

// Writes one frame and waits for the receiver to take it.
Exchange exchange(int fd, int32_t message_id, const std::string& data, MessagePortSendResult* failure) {
  unsigned char header[kHeaderSize];
  write_u32(header, static_cast<uint32_t>(data.size()));
  write_u32(header + 4, static_cast<uint32_t>(message_id));
  std::size_t sent = 0;
  const std::size_t total = kHeaderSize + data.size();
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < kHeaderSize) parts[count++] = iovec{header + sent, kHeaderSize - sent};
    const std::size_t data_sent = sent > kHeaderSize ? sent - kHeaderSize : 0;
    if (data_sent < data.size())
      parts[count++] = iovec{const_cast<char*>(data.data()) + data_sent, data.size() - data_sent};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A receiver that hung up before any of it arrived read nothing of it.
      if (errno == EPIPE && sent == 0) return Exchange::kPeerGone;
      *failure = from_errno(errno);
      return Exchange::kFailed;
    }
    sent += static_cast<std::size_t>(n);
  }
  char ack;
  for (;;) {
    const ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n == 1) return Exchange::kAcknowledged;
    // A receiver that reads one message per connection hangs up once it has
    // the whole frame.
    if (n == 0) return Exchange::kDelivered;
    if (errno == EINTR) continue;
    // Hung up with the frame unread, so it was not taken.
    if (errno == ECONNRESET) return Exchange::kPeerGone;
    *failure = errno == EAGAIN || errno == EWOULDBLOCK ? MessagePortSendResult::kReceiveTimeout
                                                       : MessagePortSendResult::kTransportError;
    return Exchange::kFailed;
  }
}

void set_timeouts(int fd, std::chrono::milliseconds send_timeout, std::chrono::milliseconds receive_timeout) {
  const timeval send_tv = to_timeval(send_timeout);
  const timeval receive_tv = to_timeval(receive_timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof(send_tv));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_tv, sizeof(receive_tv));
}

}  // namespace

MessagePortSendResult UnixMessagePorts::send(const std::string& name, int32_t message_id, const std::string& data,
                                             std::chrono::milliseconds send_timeout,
                                             std::chrono::milliseconds receive_timeout) {
  if (!plain_name(name)) return MessagePortSendResult::kIsInvalid;
  if (data.size() > kMaxMessageBytes) return MessagePortSendResult::kTransportError;
  const std::string path = socket_path(name);
  if (path.size() > Vantrel::Platform::kMaxUnixSocketPath) return MessagePortSendResult::kIsInvalid;

  // An open connection first. One that the receiver has closed meanwhile
  // (it went away, or closed it as idle) took nothing: try a new one.
  if (std::optional<Connections::Idle> open = connections_->take(name)) {
    if (open->send_timeout != send_timeout || open->receive_timeout != receive_timeout) {
      set_timeouts(open->fd, send_timeout, receive_timeout);
      open->send_timeout = send_timeout;
      open->receive_timeout = receive_timeout;
    }
    MessagePortSendResult failure = MessagePortSendResult::kTransportError;
    const Exchange outcome = exchange(open->fd, message_id, data, &failure);
    if (outcome == Exchange::kAcknowledged) {
      connections_->give_back(name, *open);
      return MessagePortSendResult::kSuccess;
    }
    ::close(open->fd);
    if (outcome == Exchange::kDelivered) return MessagePortSendResult::kSuccess;
    if (outcome == Exchange::kFailed) return failure;
  }

  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return MessagePortSendResult::kTransportError;
  set_timeouts(fd.get(), send_timeout, receive_timeout);

  const auto connect_to = [&fd](const std::string& where) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, where.data(), where.size());
    int rc;
    do {
      rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
  };
  const auto nobody_there = [](int error) { return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR; };
  int error = connect_to(path);
  if (nobody_there(error)) {
    // A peer started without XDG_RUNTIME_DIR listens in the fallback folder only.
    const std::string fallback = fallback_path(name);
    if (!fallback.empty() && fallback.size() <= Vantrel::Platform::kMaxUnixSocketPath) error = connect_to(fallback);
  }
  if (error != 0) {
    if (nobody_there(error)) return MessagePortSendResult::kIsInvalid;
    return from_errno(error);
  }
  // Checked once per connection: the peer cannot change while it stays open.
  if (!peer_is_us(fd.get())) return MessagePortSendResult::kIsInvalid;

  MessagePortSendResult failure = MessagePortSendResult::kTransportError;
  switch (exchange(fd.get(), message_id, data, &failure)) {
    case Exchange::kAcknowledged:
      connections_->give_back(name, Connections::Idle{fd.release(), send_timeout, receive_timeout});
      return MessagePortSendResult::kSuccess;
    case Exchange::kDelivered: return MessagePortSendResult::kSuccess;
    case Exchange::kPeerGone: return MessagePortSendResult::kBecameInvalid;
    case Exchange::kFailed: break;
  }
  return failure;
}

}  // namespace Vantrel::Platform
