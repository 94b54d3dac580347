#pragma once
// One descriptor that libcurl uses through an HttpService, watched on the
// service's event loop with zero-byte readiness waits.
//
// Thread safety: `want_*` and `closed` are guarded by the service's sockets
// mutex; the pending flags are atomic because wait completions clear them
// without any service lock.
#include <atomic>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace Vantrel::Net {

class HttpServiceSocket : public std::enable_shared_from_this<HttpServiceSocket> {
 public:
  HttpServiceSocket(std::shared_ptr<boost::asio::ip::tcp::socket> socket, int curl_fd, bool adopted)
      : socket(std::move(socket)), fd(curl_fd), adopted(adopted) {}
  HttpServiceSocket(const HttpServiceSocket&) = delete;
  HttpServiceSocket& operator=(const HttpServiceSocket&) = delete;

  std::shared_ptr<boost::asio::ip::tcp::socket> socket;
  bool want_read = false;
  bool want_write = false;
  std::atomic<bool> read_pending{false};
  std::atomic<bool> write_pending{false};
  // The descriptor number as libcurl knows it.
  const int fd;
  // A descriptor libcurl made itself (its resolver's wake-up pipe): `socket`
  // holds a duplicate, so closing it never closes libcurl's descriptor.
  const bool adopted;
  // Set when libcurl closed the descriptor or the service dropped it; a closed
  // record is never armed again.
  bool closed = false;
};

}  // namespace Vantrel::Net
