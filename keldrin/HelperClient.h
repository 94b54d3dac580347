#pragma once
// A client of the helper: one connection to its socket, requests sent with
// increasing ids, replies received in the order the helper sends them.
// Whoever listens at the path first gets the connection, so it is refused
// before anything is sent unless the kernel says root (or the uid the caller
// expects) made the listening socket.
// Not thread-safe: one owner thread per client.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "keldrin/HelperMessage.h"

namespace Vantrel::Keldrin {

inline constexpr const char* kDefaultHelperSocket = "/run/keldrin/Keldrin";

class HelperClient {
 public:
  // Connects; nullptr (and `error` set) when the socket cannot be reached or
  // its listener runs as neither root nor `server_uid`.
  static std::unique_ptr<HelperClient> connect(const std::string& socket_path, std::string* error = nullptr,
                                               std::uint32_t server_uid = 0);
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // Sends one request; returns its id, or nullopt when the connection is gone.
  // REQUIRES: the request can be framed (no NUL in texts, at most kMaxFrameBytes).
  std::optional<std::uint64_t> send(const HelperDictionary& request);

  // The next reply; nullopt when none arrives within `timeout` or the
  // helper closed the connection (closed() tells which).
  std::optional<HelperMessage> receive(std::chrono::milliseconds timeout);

  // Sends and waits for the reply to this request; replies to other requests
  // that arrive first are kept for receive().
  std::optional<HelperDictionary> call(const HelperDictionary& request, std::chrono::milliseconds timeout);

  bool closed() const { return closed_; }
  int descriptor() const { return fd_; }

 private:
  explicit HelperClient(int fd) : fd_(fd) {}
  std::optional<HelperMessage> take_buffered_frame();

  int fd_;
  std::uint64_t next_id_ = 1;
  std::string buffer_;
  std::deque<HelperMessage> early_;  // replies that arrived during call()
  bool closed_ = false;
};

}  // namespace Vantrel::Keldrin
