#pragma once
// A client of the helper that sends one request over and over, as fast as
// the helper takes it, and never reads a reply. For the tests and the bench.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "keldrin/HelperClient.h"

namespace VantrelTest {

class NeverReadingClient {
 public:
  // Sends on `client`, connected by the caller (as the user it stands for).
  NeverReadingClient(std::unique_ptr<Vantrel::Keldrin::HelperClient> client,
                     const Vantrel::Keldrin::HelperDictionary& request)
      : client_(std::move(client)) {
    if (!client_) return;
    const std::string frame = Vantrel::Keldrin::encode_frame(Vantrel::Keldrin::HelperMessage{1, request});
    for (int i = 0; i < 64; ++i) frames_ += frame;
    thread_ = std::thread([this] { send_until_done(); });
  }
  ~NeverReadingClient() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  NeverReadingClient(const NeverReadingClient&) = delete;
  NeverReadingClient& operator=(const NeverReadingClient&) = delete;

  bool connected() const { return client_ != nullptr; }
  // The helper took nothing from it for a second, or hung up.
  bool held() const { return held_.load() || ended_.load(); }
  // The helper hung up.
  bool ended() const { return ended_.load(); }

 private:
  void send_until_done() {
    const int fd = client_->descriptor();
    std::size_t at = 0;
    auto last_taken = std::chrono::steady_clock::now();
    while (!done_.load()) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, 100) == 1) {
        if (out.revents & (POLLHUP | POLLERR)) break;
        ssize_t put = ::send(fd, frames_.data() + at, frames_.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0 && errno != EAGAIN && errno != EINTR) break;
        if (put > 0) {
          at = (at + static_cast<std::size_t>(put)) % frames_.size();
          last_taken = std::chrono::steady_clock::now();
        }
      }
      if (std::chrono::steady_clock::now() - last_taken > std::chrono::seconds(1)) held_ = true;
    }
    if (!done_.load()) ended_ = true;
  }

  std::unique_ptr<Vantrel::Keldrin::HelperClient> client_;
  std::string frames_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace VantrelTest
