#pragma once
// The answer of one transfer: body bytes, header fields, the HTTP version and
// the outcome record. Created by its task; completion callbacks and the future
// share it, and it outlives the task as long as they hold it.
//
// Not thread-safe: libcurl's callbacks fill it while the transfer runs (under
// the service's multi lock); readers look at it after completion, or from
// on_headers, during which the transfer waits. on_progress gets a copy.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "vantrel/net/HttpTransferInfo.h"

namespace Vantrel::Net {

class HttpClientResponse : public std::enable_shared_from_this<HttpClientResponse> {
 public:
  using DataCallback = std::function<void(const char* data, std::size_t size)>;

  HttpClientResponse() = default;
  HttpClientResponse(const HttpClientResponse&) = delete;
  HttpClientResponse& operator=(const HttpClientResponse&) = delete;

  // The body as a string (a copy; the body is not consumed).
  std::string body_string() const;

  // libcurl callbacks; the user pointer is the response. A null pointer
  // answers 0, which makes libcurl end the transfer with a write error.
  static size_t on_header_line(char* data, size_t size, size_t count, void* response);
  static size_t on_body_data(char* data, size_t size, size_t count, void* response);

  // The body bytes received and not handed to data_callback.
  std::string body;
  // Set before the transfer starts, or from on_headers: each arriving chunk
  // is handed on and then consumed from `body`, so memory stays at one chunk.
  // It runs inside libcurl's write callback, under the service's multi lock:
  // it must only store the bytes, never call into the HTTP service.
  DataCallback data_callback;
  // The request's body sink, set by the task before the transfer starts:
  // the bytes are written there instead of into `body` or data_callback.
  std::shared_ptr<std::ofstream> body_sink;
  // Set before the transfer starts (from the request): more body bytes than
  // this end the transfer with a write error and `body_limit_exceeded`; the
  // task then reports curl code 63 "Maximum file size exceeded". 0 = no cap.
  std::uint64_t max_body_bytes = 0;
  bool body_limit_exceeded = false;
  // Names as received (case kept), values trimmed; a repeated name keeps its last value.
  std::map<std::string, std::string> headers;
  HttpTransferInfo info;
  std::string error_buffer;
  std::string http_version;

  // Applies one header line (status lines and the blank end line included).
  void add_header_line(const char* data, size_t size);
  // Throws std::length_error past max_body_bytes (nothing of the chunk is
  // kept) and std::runtime_error when the body sink fails to take the bytes.
  void append_body(const char* data, size_t size);

 private:
  std::uint64_t body_bytes_seen_ = 0;
};

}  // namespace Vantrel::Net
