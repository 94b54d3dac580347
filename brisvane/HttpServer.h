#pragma once
// The bridge's embedded HTTP/1.1 server: handlers registered by method and
// exact path or path pattern, asynchronous completion from any thread.
//
// Matching: the method compares exactly; an exact path compares without
// regard to letter case; a pattern (boost::regex, compiled without regard to
// case) matches when it matches anywhere in the path, so callers anchor it
// themselves. Handlers are tried in the reverse order of registration; a
// request that no handler takes gets 405 from the server itself.
//
// Limits: request headers beyond Limits::header_bytes and bodies beyond
// Limits::body_bytes get 413; a request with both Content-Length and
// Transfer-Encoding, with transfer codings other than "chunked" alone, with
// more than one Host field, or one that does not parse, gets 400; each ends
// its connection. A body that the handler's kind does not read ends the
// connection after the response instead of being read. A connection that
// sends nothing for Limits::idle_timeout, or takes longer than
// Limits::read_timeout for one request or one response, is closed.
//
// Accounts: before anything is read from a connection, the account that owns
// the client's socket is looked up, on the thread that will serve the
// connection: the thread that accepts never waits on a lookup. A client of
// another account than the server's own (root excepted), or one whose account
// cannot be found, gets 403 {"error":"Account not allowed."} and the connection
// ends; nothing of what it sent is read as a request. Connections are counted
// per account: each account the server serves may hold Limits::max_connections
// at once, each refused account (all clients of unknown account together count
// as one) Limits::max_refused_connections while its refusal goes out; a
// connection beyond that is closed at once, so no account can crowd out
// another.
//
// Replies: a connection holds one reply at a time. Its next request is read
// only once the reply has gone into the socket, whose send buffer is held to
// Limits::send_buffer_bytes, so a client that sends requests but does not
// read the replies stops being read; a reply it has not taken within
// Limits::read_timeout ends the connection.
//
// Thread safety: register handlers and set the delegate before start().
// Handlers run on the server's threads, several at once. A completion may be
// called from any thread at any later time; only its first call counts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/peer/PeerOwnerLookup.h"

namespace Vantrel {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;     // absolute: "http://" + the Host header (or the local address) + target
  std::string path;    // the target without its query, percent-decoded
  HttpHeaderList headers;                    // as received, in order
  std::map<std::string, std::string> query;  // decoded; empty without a query; a later name wins
  std::optional<std::string> body;           // the whole body, for the in-memory kind only

  // First value of a header, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  HttpHeaderList headers;  // additional header fields, written as given
};

enum class HttpRequestKind {
  kNoBody,    // the body is never read
  kInMemory,  // the whole body is read before the handler runs
};

// Lifecycle notices; called on the server's threads (start and stop on the
// caller's). "Connected" when the first connection opens, "disconnected"
// when the last one closes.
class HttpServerDelegate {
 public:
  virtual ~HttpServerDelegate() = default;
  virtual void server_did_start() = 0;
  virtual void server_did_connect() = 0;
  virtual void server_did_disconnect() = 0;
  virtual void server_did_stop() = 0;
};

class HttpServer {
 public:
  using Completion = std::function<void(HttpResponse)>;
  using Handler = std::function<void(const HttpRequest&, Completion)>;

  struct Limits {
    std::size_t header_bytes = 16 * 1024;
    std::size_t body_bytes = 1024 * 1024;
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};
    std::size_t max_connections = 4096;         // per served account
    std::size_t max_refused_connections = 64;  // per refused account
    std::size_t send_buffer_bytes = 64 * 1024;  // each connection's socket send buffer
    int threads = 4;  // serving connections; one more thread accepts them
  };

  // `owners` maps each client to its account; REQUIRES: not null.
  HttpServer(std::shared_ptr<Platform::PeerOwnerLookup> owners, Limits limits);
  // Stops the server. Completions still held elsewhere stay safe to call.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void add_handler(const std::string& method, const std::string& path, HttpRequestKind kind, Handler handler);
  // Throws std::invalid_argument when `pattern` does not compile.
  void add_handler_for_pattern(const std::string& method, const std::string& pattern, HttpRequestKind kind,
                               Handler handler);
  // Not owned; must outlive the server's running time.
  void set_delegate(HttpServerDelegate* delegate);

  // Listens on `port` (0: any free port) on 127.0.0.1 and ::1 when
  // `loopback_only` (::1 is skipped where the host has no IPv6), else on all
  // addresses. false when the port cannot be bound; `error` gets why.
  bool start(uint16_t port, bool loopback_only, std::string* error = nullptr);
  // The port listened on; 0 before start().
  uint16_t port() const;
  // Closes the listeners and every connection; idempotent.
  void stop();

  struct Core;  // shared with the connections, which may outlive the server

 private:
  std::shared_ptr<Core> core_;
};

// The query part of a target parsed into names and values.
std::map<std::string, std::string> parse_query(const std::string& query);

}  // namespace Vantrel
