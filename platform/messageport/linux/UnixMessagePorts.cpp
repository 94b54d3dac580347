#include "platform/messageport/linux/UnixMessagePorts.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/launch/LaunchJob.h"

namespace Vantrel::Platform {

namespace {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;

// How long a sender may take to hand over one message once connected.
constexpr std::chrono::seconds kReceiveTimeout{1};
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

// One incoming message: reads its frame under a deadline, then hands it on.
class Incoming : public std::enable_shared_from_this<Incoming> {
 public:
  Incoming(LocalSocket socket, const MessagePorts::Callback& callback)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), callback_(callback) {}

  void start() {
    timer_.expires_after(kReceiveTimeout);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
      }
    });
    asio::async_read(socket_, asio::buffer(header_),
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                       self->on_header(ec);
                     });
  }

 private:
  void on_header(const boost::system::error_code& ec) {
    if (ec) return finish();
    const uint32_t length = read_u32(header_.data());
    message_id_ = static_cast<int32_t>(read_u32(header_.data() + 4));
    if (length > MessagePorts::kMaxMessageBytes) return finish();
    data_.resize(length);
    asio::async_read(socket_, asio::buffer(data_),
                     [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
                       if (e) return self->finish();
                       self->deliver();
                     });
  }

  void deliver() {
    finish();  // the sender learns that its message arrived
    callback_(message_id_, data_);
  }

  void finish() {
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  LocalSocket socket_;
  asio::steady_timer timer_;
  const MessagePorts::Callback& callback_;
  std::array<unsigned char, 8> header_{};
  int32_t message_id_ = 0;
  std::string data_;
};

class UnixLocalPort : public LocalMessagePort {
 public:
  UnixLocalPort(std::string name, std::string path, int fd, dev_t dev, ino_t ino, MessagePorts::Callback callback)
      : name_(std::move(name)),
        path_(std::move(path)),
        dev_(dev),
        ino_(ino),
        callback_(std::move(callback)),
        acceptor_(io_, asio::local::stream_protocol(), fd) {
    accept();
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
    // Remove the socket only if it is still ours (a later port may have
    // replaced it after we stopped answering).
    struct stat info;
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == dev_ && info.st_ino == ino_) ::unlink(path_.c_str());
  }

  const std::string& name() const override { return name_; }

 private:
  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, LocalSocket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec && peer_is_us(socket.native_handle())) {
        std::make_shared<Incoming>(std::move(socket), callback_)->start();
      }
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // Out of descriptors: wait a moment instead of spinning.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
        timer->async_wait([this, timer](const boost::system::error_code& e) {
          if (!e) accept();
        });
        return;
      }
      accept();
    });
  }

  std::string name_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  MessagePorts::Callback callback_;
  asio::io_context io_;
  asio::local::stream_protocol::acceptor acceptor_;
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

std::string default_private_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/vantrel";
  return "/tmp/vantrel-" + std::to_string(::geteuid());
}

std::string ensure_private_folder(const std::string& folder) {
  if (folder.empty()) return "no folder";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + folder + ": " + std::strerror(errno);
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return "cannot inspect " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
  if (info.st_uid != ::geteuid()) return folder + " belongs to another user";
  if ((info.st_mode & 077) != 0) return folder + " is open to other users";
  return "";
}

std::shared_ptr<MessagePorts> system_message_ports() { return std::make_shared<UnixMessagePorts>(); }

UnixMessagePorts::UnixMessagePorts(std::string folder)
    : folder_(folder.empty() ? default_private_runtime_folder() : std::move(folder)) {}

std::unique_ptr<LocalMessagePort> UnixMessagePorts::create_local(const std::string& name, Callback callback,
                                                                 std::string* error) {
  const auto fail = [&](const std::string& reason) -> std::unique_ptr<LocalMessagePort> {
    if (error) *error = reason;
    return nullptr;
  };
  if (!callback) return fail("no callback");
  if (!plain_name(name)) return fail("not a plain port name: " + name);
  if (std::string reason = ensure_private_folder(folder_); !reason.empty()) return fail(reason);
  const std::string path = socket_path(name);
  Vantrel::Platform::UnixSocketResult listening = Vantrel::Platform::listen_unix_socket(path, kBacklog);
  if (listening.fd < 0) {
    if (listening.failed == Vantrel::Platform::UnixSocketStep::kInUse) return fail("port " + name + " is taken");
    return fail("cannot listen on " + path + ": " + Vantrel::Platform::error_text(listening.error));
  }
  struct stat info;
  if (::fstat(listening.fd, &info) != 0 || ::lstat(path.c_str(), &info) != 0) {
    const int e = errno;
    ::close(listening.fd);
    return fail("cannot inspect " + path + ": " + Vantrel::Platform::error_text(e));
  }
  try {
    return std::make_unique<UnixLocalPort>(name, path, listening.fd, info.st_dev, info.st_ino, std::move(callback));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

bool UnixMessagePorts::remote_exists(const std::string& name) {
  if (!plain_name(name)) return false;
  const std::string path = socket_path(name);
  if (path.size() > Vantrel::Platform::kMaxUnixSocketPath) return false;
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return errno == EAGAIN;  // a full backlog still means someone listens
  return peer_is_us(fd.get());
}

MessagePortSendResult UnixMessagePorts::send(const std::string& name, int32_t message_id, const std::string& data,
                                             std::chrono::milliseconds send_timeout,
                                             std::chrono::milliseconds receive_timeout) {
  if (!plain_name(name)) return MessagePortSendResult::kIsInvalid;
  if (data.size() > kMaxMessageBytes) return MessagePortSendResult::kTransportError;
  const std::string path = socket_path(name);
  if (path.size() > Vantrel::Platform::kMaxUnixSocketPath) return MessagePortSendResult::kIsInvalid;

  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return MessagePortSendResult::kTransportError;
  const timeval send_tv = to_timeval(send_timeout);
  const timeval receive_tv = to_timeval(receive_timeout);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof(send_tv));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &receive_tv, sizeof(receive_tv));

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return MessagePortSendResult::kIsInvalid;
    return from_errno(errno);
  }
  if (!peer_is_us(fd.get())) return MessagePortSendResult::kIsInvalid;

  std::string frame(8, '\0');
  write_u32(reinterpret_cast<unsigned char*>(frame.data()), static_cast<uint32_t>(data.size()));
  write_u32(reinterpret_cast<unsigned char*>(frame.data()) + 4, static_cast<uint32_t>(message_id));
  frame += data;
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    sent += static_cast<std::size_t>(n);
  }
  // The receiver closes once it has the whole frame.
  ::shutdown(fd.get(), SHUT_WR);
  char byte;
  for (;;) {
    const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
    if (n == 0) return MessagePortSendResult::kSuccess;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return MessagePortSendResult::kReceiveTimeout;
    if (errno == ECONNRESET) return MessagePortSendResult::kBecameInvalid;
    return MessagePortSendResult::kTransportError;
  }
}

}  // namespace Vantrel::Platform
