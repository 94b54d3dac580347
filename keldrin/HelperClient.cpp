/*
 * Moves length-prefixed frames over a Unix stream socket and matches replies to requests by id.
 * Bytes read by receive() collect in buffer_, from which take_buffered_frame() cuts one message at
 * a time. call() combines send() and receive() and parks replies to other requests in early_,
 * which receive() empties first. A broken stream or unusable frame sets closed_, which is never
 * cleared; the descriptor stays open until destruction.
 */
#include "keldrin/HelperClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "keldrin/HelperProtocol.h"
#include "platform/launch/LaunchJob.h"

namespace Vantrel::Keldrin {

std::unique_ptr<HelperClient> HelperClient::connect(const std::string& socket_path, std::string* error,
                                                   std::uint32_t server_uid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address supplies the terminating NUL, so the path must leave one byte free: with a
  // 108-byte sun_path, 107 characters fit and 108 are refused.
  if (socket_path.size() >= sizeof(address.sun_path)) {
    if (error) *error = "socket path too long";
    return nullptr;
  }
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // errno is read before close(), which may overwrite it.
    if (error) *error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // The credentials the listener had when it called listen(): who answers.
  auto server = Platform::peer_credentials(fd);
  // With the default server_uid of 0 both comparisons are the same and only root passes.
  if (!server || (server->uid != 0 && server->uid != server_uid)) {
    if (error) {
      *error = !server ? "cannot read the server's credentials"
                       : "refused: the server runs as uid " + std::to_string(server->uid) + ", not as root" +
                             (server_uid != 0 ? " or uid " + std::to_string(server_uid) : std::string());
    }
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<HelperClient>(new HelperClient(fd));
}

HelperClient::~HelperClient() { ::close(fd_); }

std::optional<std::uint64_t> HelperClient::send(const HelperDictionary& request) {
  std::uint64_t id = next_id_++;
  std::string frame = encode_frame(HelperMessage{id, request});
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // One send may take only part of the frame, so the loop resumes at `sent`. MSG_NOSIGNAL turns
    // a vanished peer into an error instead of SIGPIPE.
    ssize_t put = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      closed_ = true;
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(put);
  }
  return id;
}

// nullopt means that more bytes are needed or, with closed_ set, that the stream is unusable. A
// length of 10 with 20 bytes buffered takes 14 and leaves 6 for the next frame.
std::optional<HelperMessage> HelperClient::take_buffered_frame() {
  if (buffer_.size() < 4) return std::nullopt;
  std::uint32_t length = frame_length(reinterpret_cast<const unsigned char*>(buffer_.data()));
  if (length > kMaxFrameBytes) {
    closed_ = true;
    return std::nullopt;
  }
  if (buffer_.size() < 4 + std::size_t{length}) return std::nullopt;
  DecodedPayload decoded = decode_payload(std::string_view(buffer_).substr(4, length));
  buffer_.erase(0, 4 + std::size_t{length});
  if (!decoded.request_id || !decoded.values) {
    closed_ = true;
    return std::nullopt;
  }
  return HelperMessage{*decoded.request_id, std::move(*decoded.values)};
}

std::optional<HelperMessage> HelperClient::receive(std::chrono::milliseconds timeout) {
  if (!early_.empty()) {
    HelperMessage message = std::move(early_.front());
    early_.pop_front();
    return message;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    if (auto message = take_buffered_frame()) return message;
    if (closed_) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast rounds toward zero, so 0.4 ms past the deadline gives 0 and one non-blocking poll.
    // A negative count must stop here, since poll() would wait forever on it.
    if (left.count() < 0) return std::nullopt;
    pollfd fds = {fd_, POLLIN, 0};
    int ready = ::poll(&fds, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[16384];
    ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      closed_ = true;
      break;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

std::optional<HelperDictionary> HelperClient::call(const HelperDictionary& request, std::chrono::milliseconds timeout) {
  auto id = send(request);
  if (!id) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::deque<HelperMessage> others;
  std::optional<HelperDictionary> result;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    // Bypass early_: those were already set aside for receive().
    std::deque<HelperMessage> kept;
    kept.swap(early_);
    auto message = receive(left);
    early_.swap(kept);
    if (!message) break;
    if (message->request_id == *id) {
      result = std::move(message->values);
      break;
    }
    others.push_back(std::move(*message));
  }
  // Runs after a timeout too, so parked replies survive it. With reply 1 already in early_ and 2
  // arriving before the wanted 3, early_ ends as 1, 2.
  for (auto& other : others) early_.push_back(std::move(other));
  return result;
}

}  // namespace Vantrel::Keldrin
