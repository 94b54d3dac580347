#pragma once
// One descriptor that libcurl uses through an HttpService: what libcurl wants
// to wait for on it, as the service's readiness set watches it.
//
// A descriptor that libcurl opened through the service (its closes are
// reported) keeps its record while libcurl leaves it idle in its connection
// cache, unwatched, so that the service knows its sockets until libcurl
// closes them.
//
// Thread safety: every field is guarded by the service's sockets mutex.
#include <memory>

namespace Vantrel::Net {

class HttpServiceSocket : public std::enable_shared_from_this<HttpServiceSocket> {
 public:
  explicit HttpServiceSocket(int curl_fd) : fd(curl_fd) {}
  HttpServiceSocket(const HttpServiceSocket&) = delete;
  HttpServiceSocket& operator=(const HttpServiceSocket&) = delete;

  bool wants() const { return want_read || want_write; }

  // The descriptor number as libcurl knows it.
  const int fd;
  bool want_read = false;
  bool want_write = false;
  // Watched for one report that has not come yet.
  bool armed = false;
  // The last watch was refused, and libcurl told of it.
  bool refused = false;
  // Opened by the service's open_socket, so libcurl reports its close.
  bool reported = false;
};

}  // namespace Vantrel::Net
