#pragma once
// One descriptor that libcurl uses through an HttpService, watched on the
// service's event loop with zero-byte readiness waits. The event loop watches
// a duplicate of libcurl's descriptor, so that dropping the watch never
// touches a descriptor number that libcurl has closed and the process reused.
//
// A descriptor that libcurl opened through the service (its closes are
// reported) stays watched while libcurl leaves it idle in its connection
// cache, so that a kept-alive connection is not duplicated and registered
// anew for every transfer; the file identity taken when the watch began tells
// whether libcurl's number still names the same socket when it comes back.
//
// Thread safety: `want_*`, `idle` and `closed` are guarded by the service's
// sockets mutex; the pending flags are atomic because wait completions clear them
// without any service lock.
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace Vantrel::Net {

class HttpServiceSocket : public std::enable_shared_from_this<HttpServiceSocket> {
 public:
  HttpServiceSocket(std::shared_ptr<boost::asio::ip::tcp::socket> watched, int curl_fd)
      : socket(std::move(watched)), fd(curl_fd) {}
  HttpServiceSocket(const HttpServiceSocket&) = delete;
  HttpServiceSocket& operator=(const HttpServiceSocket&) = delete;

  // The watched duplicate, on the service's event loop.
  std::shared_ptr<boost::asio::ip::tcp::socket> socket;
  bool want_read = false;
  bool want_write = false;
  std::atomic<bool> read_pending{false};
  std::atomic<bool> write_pending{false};
  // The descriptor number as libcurl knows it.
  const int fd;
  // Set when the watch is dropped; a closed record is never armed again.
  bool closed = false;
  // Opened by the service's open_socket, so libcurl reports its close.
  bool reported = false;
  // libcurl stopped watching it for now.
  bool idle = false;
  // The socket's file identity (device and inode) when the watch began.
  uint64_t device = 0;
  uint64_t inode = 0;
};

}  // namespace Vantrel::Net
