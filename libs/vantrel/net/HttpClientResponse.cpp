/*
 * Collects the answer of a transfer from libcurl's header and body callbacks. The static callbacks
 * recover the response from the user pointer and pass the bytes to add_header_line or append_body.
 * Body bytes are first checked against the cap and then go to one destination: the sink if set,
 * else the data callback, else the body string. Exceptions from that path are turned into a short
 * count, which makes libcurl stop.
 */
#include "vantrel/net/HttpClientResponse.h"

#include <stdexcept>

namespace Vantrel::Net {

namespace {

// Takes plain char without the undefined behavior std::isspace has for negative values, and does
// not depend on the locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string HttpClientResponse::body_string() const { return body; }

void HttpClientResponse::add_header_line(const char* data, size_t size) {
  const std::string_view line(data, size);
  // Only the first colon splits, so "Date: 10:20:30" gives the value "10:20:30".
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    size_t begin = colon + 1;
    size_t end = line.size();
    while (begin < end && is_space(line[begin])) ++begin;
    while (end > begin && is_space(line[end - 1])) --end;
    headers[std::string(line.substr(0, colon))] = std::string(line.substr(begin, end - begin));
  } else if (line.substr(0, 5) == "HTTP/") {
    // "HTTP/1.1 200 OK" yields "HTTP/1.1". The blank end line matches neither branch and is
    // ignored.
    http_version = std::string(line.substr(0, line.find(' ')));
  }
}

void HttpClientResponse::append_body(const char* data, size_t size) {
  if (size == 0) return;
  // With a cap of 10 and 8 bytes seen, 2 more are accepted and 3 are refused. The second test
  // catches a sum that wraps around.
  if (max_body_bytes != 0 && (body_bytes_seen_ + size > max_body_bytes || body_bytes_seen_ + size < size)) {
    body_limit_exceeded = true;
    throw std::length_error("response body exceeds its cap");
  }
  body_bytes_seen_ += size;
  if (body_sink) {
    body_sink->write(data, static_cast<std::streamsize>(size));
    if (!body_sink->good()) throw std::runtime_error("unable to write the body");
    return;
  }
  if (data_callback) {
    // Nothing is kept: hand the unread bytes on, then drop them.
    if (!body.empty()) {
      // Bytes stored before the callback was set go out first, which keeps the stream in order.
      const std::string pending = std::move(body);
      body.clear();
      data_callback(pending.data(), pending.size());
    }
    data_callback(data, size);
    return;
  }
  body.append(data, size);
}

size_t HttpClientResponse::on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpClientResponse*>(user);
  if (!response) return 0;
  const size_t n = size * count;
  response->add_header_line(data, n);
  return n;
}

size_t HttpClientResponse::on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpClientResponse*>(user);
  if (!response) return 0;
  const size_t n = size * count;
  try {
    response->append_body(data, n);
  } catch (...) {
    return 0;  // nothing may be thrown into libcurl; the transfer ends with a write error
  }
  return n;
}

}  // namespace Vantrel::Net
