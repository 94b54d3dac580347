#pragma once
// One descriptor that libcurl uses through an HttpService, watched on the
// service's event loop with zero-byte readiness waits. The event loop watches
// a duplicate of libcurl's descriptor, so that dropping the watch never
// touches a descriptor number that libcurl has closed and the process reused.
//
// A descriptor that libcurl opened through the service (its closes are
// reported) keeps its record while libcurl leaves it idle in its connection
// cache, so that a kept-alive connection is not duplicated anew for every
// transfer; the file identity taken when the watch began tells whether
// libcurl's number still names the same socket when it comes back.
//
// While a body streams in, the duplicate is registered with the event loop
// only while a wait is pending: registered, every segment arriving while
// libcurl reads would wake a loop thread for nothing (the loop's readiness is
// edge-triggered). A socket that answers within one read keeps its
// registration, which costs less than dropping and making it.
//
// Thread safety: `want_*`, `idle`, `closed` and the registration (the socket
// object and `copy`) are guarded by the service's sockets mutex; the pending
// flags are atomic because wait completions clear them without any service
// lock.
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "platform/sockets/StreamSockets.h"

namespace Vantrel::Net {

class HttpServiceSocket : public std::enable_shared_from_this<HttpServiceSocket> {
 public:
  HttpServiceSocket(std::shared_ptr<boost::asio::ip::tcp::socket> watched, int curl_fd)
      : socket(std::move(watched)), fd(curl_fd) {}
  ~HttpServiceSocket() {
    // The service closes every record it drops; this only keeps a record
    // dropped otherwise from leaking an unregistered duplicate.
    if (!closed && copy >= 0 && socket && !socket->is_open()) Platform::close_socket_descriptor(copy);
  }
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
  // The duplicate the event loop watches; owned by `socket` while it is
  // registered, by the record otherwise.
  int copy = -1;
  // Set when the watch is dropped; a closed record is never armed again.
  bool closed = false;
  // Opened by the service's open_socket, so libcurl reports its close.
  bool reported = false;
  // libcurl stopped watching it for now.
  bool idle = false;
  // The last read left libcurl wanting to read more.
  bool streaming = false;
  // The socket's file identity (device and inode) when the watch began.
  uint64_t device = 0;
  uint64_t inode = 0;
};

}  // namespace Vantrel::Net
