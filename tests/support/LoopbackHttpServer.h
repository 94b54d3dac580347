#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests, on boost.asio with threads of
// its own. Plain or TLS (asio::ssl). Each route answers with a fixed or computed
// reply and can misbehave on purpose (chunked, trickled, stalled, cut short).
// Every request is recorded with its headers in order and its body.
//
// Thread safety: all methods may be called from any thread while it runs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VantrelTest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;   // as sent, query included
  std::string path;     // target without the query
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in arrival order, names as sent
  std::string body;     // de-chunked
  // First value of a header, compared case-insensitively; empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct HttpReply {
  enum class Stall { None, AfterAccept, AfterHeaders };

  int status = 200;
  std::string reason;          // empty: the standard phrase
  HeaderList headers;          // Content-Length is added unless chunked or given
  std::string body;
  bool chunked = false;        // Transfer-Encoding: chunked
  std::size_t trickle_bytes = 0;                      // >0: send the body in pieces of this size
  std::chrono::milliseconds trickle_interval{0};       // pause between pieces
  Stall stall = Stall::None;   // hold the connection open and send nothing (more)
  std::size_t close_after_body_bytes = SIZE_MAX;      // close the connection after this many body bytes
  std::string raw;             // non-empty: sent verbatim instead of a built reply
  bool close_connection = false;  // "Connection: close" and close after the reply
};

class LoopbackHttpServer {
 public:
  struct Options {
    bool tls = false;
    std::string cert_pem;  // server certificate chain (PEM), for tls
    std::string key_pem;   // its private key (PEM)
    int threads = 2;
  };

  LoopbackHttpServer();  // plain HTTP, default options
  explicit LoopbackHttpServer(Options options);
  ~LoopbackHttpServer();  // stops and joins; stalled connections are closed
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT" + path (or "https://" with tls). `host` replaces 127.0.0.1.
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  // Fixed reply for a path (matched without the query). Unrouted paths get 404.
  void route(const std::string& path, HttpReply reply);
  // Computed reply; runs on a server thread.
  void route(const std::string& path, std::function<HttpReply(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t request_count(const std::string& path) const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();
  std::size_t connections_accepted() const;
  std::size_t open_connections() const;

  // true: connections accepted from now on get no TLS handshake and nothing is
  // read or sent on them (for connect and handshake timeouts).
  void set_stall_on_accept(bool stall);

  // Closes the listener and every connection now (stalled ones included).
  // REQUIRES: not called from a route handler.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace VantrelTest
