#include "tests/support/LoopbackHttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace VantrelTest {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Bounds on what a client may send; beyond them the request gets a 400.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Applies to chunk-size and trailer lines of a chunked body.
constexpr std::size_t kMaxLineBytes = 8 * 1024;
// A body of exactly 4 GiB passes and a longer one gets a 413. The ULL matters: 4 << 30 does not
// fit an int.
constexpr unsigned long long kMaxBodyBytes = 4ULL << 30;
// How long a closing connection waits for the client's own close before cutting it.
constexpr auto kLingerTime = std::chrono::seconds(1);

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for negative char values other than
           // EOF.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

bool has_header(const HeaderList& headers, const std::string& name) {
  for (const auto& h : headers)
    if (iequals(h.first, name)) return true;
  return false;
}

const char* standard_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

// Like asio::transfer_all, but lets each read or write move up to 4 MiB
// instead of 64 KiB: large bodies pass in few system calls.
struct TransferAllInBigSteps {
  // The result is the most the next step may move, here 4 MiB; 0 ends the operation. The operation
  // also ends by itself once its buffers are used up.
  std::size_t operator()(const error_code& ec, std::size_t) const { return ec ? 0 : 4 << 20; }
};

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// Parses the request line and header lines of `head` (which ends in CRLF CRLF).
bool parse_head(const std::string& head, RecordedRequest& req) {
  std::size_t pos = head.find("\r\n");
  const std::string line = head.substr(0, pos);
  // For "GET /a?x=1 HTTP/1.1" the first space is at 3 and the last at 10, so the target is the 6
  // characters from 4 on.
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  // Refuses a line with no space, an empty method, a single space, or an empty target.
  if (sp1 == std::string::npos || sp1 == 0 || sp2 == sp1 || sp2 == sp1 + 1) return false;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  // With more than two spaces the extra ones end up inside the target, which is why it is searched
  // here.
  if (req.version.rfind("HTTP/1.", 0) != 0 || req.target.find(' ') != std::string::npos)
    return false;
  // Routes are looked up without the query: "/a?x=1" has the path "/a". With no '?' the whole
  // target is the path.
  req.path = req.target.substr(0, req.target.find('?'));
  pos += 2;
  while (pos < head.size()) {
    const auto end = head.find("\r\n", pos);
    if (end == std::string::npos) return false;
    if (end == pos) break;  // the empty line
    const std::string header = head.substr(pos, end - pos);
    const auto colon = header.find(':');
    // A leading blank would make this a folded continuation of the line before, which is refused,
    // as is an empty name.
    if (colon == std::string::npos || colon == 0 || header[0] == ' ' || header[0] == '\t')
      return false;
    std::string name = header.substr(0, colon);
    if (name.find_first_of(" \t") != std::string::npos) return false;
    req.headers.emplace_back(std::move(name), trim(header.substr(colon + 1)));
    pos = end + 2;
  }
  return true;
}

// At most one of the two is set; with neither, the path has no route. The fixed reply is shared,
// so a large body is not copied for each request.
struct Route {
  std::shared_ptr<const HttpReply> fixed;
  std::function<HttpReply(const RecordedRequest&)> handler;
};

// Lets Core keep plain and TLS connections in one table.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // Closes the socket at once. Only while no server thread runs (from stop()).
  virtual void close_now() = 0;
};

}  // namespace

// Returns the first match when a name is repeated, and an empty string when it is absent;
// has_header tells an absent header from an empty one.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& h : headers)
    if (iequals(h.first, name)) return h.second;
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  return VantrelTest::has_header(headers, name);
}


namespace {

// Everything the server shares between its threads and connections.
struct Core {
  explicit Core(LoopbackHttpServer::Options opts);
  ~Core();

  void start_accept();
  // Serves one accepted descriptor; false once the server has stopped.
  bool serve(int fd);
  void stop();
  void record(std::shared_ptr<const RecordedRequest> request);
  Route find_route(const std::string& path);
  bool connection_opened(const std::shared_ptr<ConnectionBase>& c);
  void connection_closed(ConnectionBase* c);

  LoopbackHttpServer::Options options;
  // The io_context, ssl context and acceptor are reset by hand in ~Core so that
  // connections still owned by pending handlers die while the rest is alive.
  std::unique_ptr<asio::io_context> ioc;
  // Kept until the connections are gone, because their TLS streams were made from it.
  std::unique_ptr<asio::ssl::context> ssl;
  std::unique_ptr<tcp::acceptor> acceptor;
  // Keeps the threads inside run() even when no operation is pending; stop() lets go of it.
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  uint16_t port = 0;

  std::atomic<std::size_t> accepted{0};
  // Changed together with the connection table under the mutex, but atomic so that it can be read
  // without it.
  std::atomic<std::size_t> open{0};
  // Read once as a connection starts, so a change does not affect connections already started.
  std::atomic<bool> stall_on_accept{false};

  // Guards everything below. Never held while calling a route's handler or
  // touching a socket.
  mutable std::mutex mutex;
  mutable std::condition_variable requests_changed;
  // Set once and never cleared; from then on connection_opened refuses newcomers.
  bool stopped = false;
  std::map<std::string, Route> routes;
  // Entries are shared with the connection that read them and are not changed after being
  // recorded.
  std::vector<std::shared_ptr<const RecordedRequest>> log;
  // Keyed by address so that a connection can remove itself; the weak pointer does not prolong its
  // life.
  std::map<ConnectionBase*, std::weak_ptr<ConnectionBase>> connections;
};

// One client connection. Every handler runs on the connection's strand, and
// only one read or write is outstanding at a time, so no locking is needed.
template <class Stream>
class Connection : public ConnectionBase,
                   public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  // The timer takes the stream's executor, which is the strand made in serve(), so its handlers
  // never overlap those of the stream.
  Connection(Core& server, Stream stream)
      : server_(server), stream_(std::move(stream)), timer_(stream_.get_executor()) {}

  void start() {
    if (server_.stall_on_accept) return stall();
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const error_code& ec) {
                                if (ec) return self->close_now();
                                self->read_head();
                              });
    } else {
      read_head();
    }
  }

  // May be called repeatedly; only the first call acts. Closing the socket aborts pending
  // operations, whose handlers then see closed_ and release the connection. It takes Core's mutex
  // through connection_closed, so the caller must not hold it.
  void close_now() override {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    stream_.lowest_layer().close(ec);
    timer_.cancel();
    server_.connection_closed(this);
  }

 private:
  auto self() { return this->shared_from_this(); }

  void read_head() {
    if (closed_) return;
    // A fresh object for each request, since the previous one is now shared with the log.
    request_ = std::make_shared<RecordedRequest>();
    // The read may go past the blank line. The surplus stays in inbuf_ and is the start of the
    // body or of the next request.
    asio::async_read_until(stream_, asio::dynamic_buffer(inbuf_, kMaxHeadBytes), "\r\n\r\n",
                           [self = self()](const error_code& ec, std::size_t n) {
                             self->on_head(ec, n);
                           });
  }

  void on_head(const error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      // not_found means that the buffer reached kMaxHeadBytes without a blank line. Other errors
      // include the client closing an idle connection, which needs no answer.
      if (ec == asio::error::not_found) return fail(400);
      return close_now();
    }
    const std::string head = inbuf_.substr(0, n);
    inbuf_.erase(0, n);
    if (!parse_head(head, *request_)) return fail(400);

    const std::string te = lowercase(request_->header("Transfer-Encoding"));
    // When a request has both, chunked coding wins and Content-Length is not looked at.
    chunked_request_ = te.find("chunked") != std::string::npos;
    unsigned long long length = 0;
    if (!chunked_request_ && request_->has_header("Content-Length")) {
      const std::string cl = request_->header("Content-Length");
      // Fifteen digits always fit an unsigned long long, so stoull cannot throw here; the real
      // bound is checked next.
      if (cl.empty() || cl.size() > 15 || cl.find_first_not_of("0123456789") != std::string::npos)
        return fail(400);
      length = std::stoull(cl);
      if (length > kMaxBodyBytes) return fail(413);
    }
    const bool has_body = chunked_request_ || length > 0;
    auto read_body = [self = self(), length] {
      if (self->chunked_request_) return self->read_chunk_size();
      self->read_fixed_body(static_cast<std::size_t>(length));
    };
    // Such a client may hold its body back until it sees the interim reply, so that must be
    // written before the body is read.
    if (has_body && iequals(request_->header("Expect"), "100-continue")) {
      // Static because the buffer must stay valid until the asynchronous write completes.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = self(), read_body](const error_code& write_error, std::size_t) {
                          if (self->closed_) return;
                          if (write_error) return self->close_now();
                          read_body();
                        });
      return;
    }
    read_body();
  }

  void read_fixed_body(std::size_t length) {
    std::string& body = request_->body;
    body.resize(length);
    // Takes what came in along with the head. With a length of 10 and 4 bytes buffered, 4 are
    // copied and 6 read from the stream; bytes beyond the length stay for the next request.
    const std::size_t have = std::min(length, inbuf_.size());
    std::memcpy(body.data(), inbuf_.data(), have);
    inbuf_.erase(0, have);
    // Also the way out for a request without a body, where both are 0.
    if (have == length) return dispatch();
    asio::async_read(stream_, asio::buffer(body.data() + have, length - have),
                     TransferAllInBigSteps{}, [self = self()](const error_code& ec, std::size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close_now();
                       self->dispatch();
                     });
  }

  // Calls `next` once inbuf_ holds a CRLF-terminated line.
  template <class Next>
  void need_line(Next next) {
    // `next` receives the offset of the CR and must remove the line from inbuf_ itself.
    const auto end = inbuf_.find("\r\n");
    if (end != std::string::npos) return next(end);
    if (inbuf_.size() > kMaxLineBytes) return fail(400);
    asio::async_read_until(stream_, asio::dynamic_buffer(inbuf_, inbuf_.size() + kMaxLineBytes),
                           "\r\n", [self = self(), next](const error_code& ec, std::size_t) {
                             if (self->closed_) return;
                             if (ec == asio::error::not_found) return self->fail(400);
                             if (ec) return self->close_now();
                             // Starts over, so that the search above serves buffered and newly
                             // read lines alike.
                             self->need_line(next);
                           });
  }

  // Calls `next` once inbuf_ holds at least `want` bytes.
  template <class Next>
  void need_bytes(std::size_t want, Next next) {
    if (inbuf_.size() >= want) return next();
    // May read more than was asked for; the extra bytes stay in inbuf_ for the next step.
    asio::async_read(stream_, asio::dynamic_buffer(inbuf_),
                     asio::transfer_at_least(want - inbuf_.size()),
                     [self = self(), want, next](const error_code& ec, std::size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close_now();
                       self->need_bytes(want, next);
                     });
  }

  void read_chunk_size() {
    // Capturing this is enough: the handler that need_line leaves pending holds the shared
    // pointer.
    need_line([this](std::size_t end) {
      std::string line = inbuf_.substr(0, end);
      inbuf_.erase(0, end + 2);
      // Drops a chunk extension: "1A;x=y" leaves "1A", a chunk of 26 bytes.
      line = trim(line.substr(0, line.find(';')));
      // Ten hex digits stay below 2^40, so neither the conversion nor the sum with the body size
      // can overflow.
      if (line.empty() || line.size() > 10 ||
          line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail(400);
      const std::size_t size = std::stoull(line, nullptr, 16);
      if (size == 0) return read_trailers();
      // Checked before the chunk is read, so an oversized one is never buffered whole.
      if (request_->body.size() + size > kMaxBodyBytes) return fail(413);
      // The extra 2 are the CRLF after the data: a chunk of 5 bytes needs 7 in the buffer.
      need_bytes(size + 2, [this, size] {
        if (inbuf_.compare(size, 2, "\r\n") != 0) return fail(400);
        request_->body.append(inbuf_, 0, size);
        inbuf_.erase(0, size + 2);
        read_chunk_size();
      });
    });
  }

  void read_trailers() {
    // Trailer lines are discarded; the empty line, where the CRLF is at offset 0, ends the
    // request.
    need_line([this](std::size_t end) {
      inbuf_.erase(0, end + 2);
      if (end == 0) return dispatch();
      read_trailers();
    });
  }

  void dispatch() {
    if (closed_) return;
    const RecordedRequest& req = *request_;
    // HTTP/1.1 stays open unless told to close, while other versions close unless asked to stay
    // open. The header value is compared as a whole.
    keep_alive_ = req.version == "HTTP/1.1" ? !iequals(req.header("Connection"), "close")
                                            : iequals(req.header("Connection"), "keep-alive");
    head_request_ = req.method == "HEAD";
    // Recorded before the reply is sent, so a test that has the reply also finds the request.
    server_.record(request_);
    // The route is copied out, so its handler runs without the lock and stays alive even if the
    // route is replaced meanwhile.
    Route route = server_.find_route(req.path);
    std::shared_ptr<const HttpReply> reply = route.fixed;
    if (route.handler) {
      try {
        reply = std::make_shared<const HttpReply>(route.handler(req));
      } catch (const std::exception& e) {
        // The exception is turned into a reply that the test can read; let through, it would leave
        // run() and end the process.
        auto failed = std::make_shared<HttpReply>();
        failed->status = 500;
        failed->body = std::string("route handler threw: ") + e.what();
        reply = failed;
      }
    }
    if (!reply) {
      auto missing = std::make_shared<HttpReply>();
      missing->status = 404;
      missing->body = "no route for " + req.path;
      reply = missing;
    }
    send_reply(std::move(reply));
  }

  void fail(int status) {
    if (closed_) return;
    auto reply = std::make_shared<HttpReply>();
    reply->status = status;
    // After a malformed request it is unknown where the next one starts, so the connection cannot
    // be reused. The request itself was not recorded, because that happens only in dispatch().
    reply->close_connection = true;
    // May still be set from an earlier request on this connection.
    head_request_ = false;
    send_reply(reply);
  }

  void send_reply(std::shared_ptr<const HttpReply> reply) {
    reply_ = std::move(reply);
    const HttpReply& r = *reply_;
    if (r.close_connection) keep_alive_ = false;
    body_pos_ = 0;
    body_sent_ = 0;
    // The request has been read and recorded by now; only the answer is withheld.
    if (r.stall == HttpReply::Stall::AfterAccept) return stall();
    if (!r.raw.empty()) {
      // Raw text goes out as it stands: status, headers and body of the reply are ignored, and no
      // Connection header is added. Whether the connection then stays open still depends on
      // keep_alive_.
      head_ = r.raw;
      no_body_ = true;
    } else {
      no_body_ = head_request_ || (r.status >= 100 && r.status < 200) || r.status == 204 ||
                 r.status == 304;
      head_ = "HTTP/1.1 " + std::to_string(r.status) + " " +
              (r.reason.empty() ? standard_reason(r.status) : r.reason) + "\r\n";
      for (const auto& h : r.headers) head_ += h.first + ": " + h.second + "\r\n";
      // Unlike no_body_, this leaves HEAD out: the answer to a HEAD request still states the
      // length of the body it does not send.
      const bool bodiless_status = r.status < 200 || r.status == 204 || r.status == 304;
      if (r.chunked) {
        if (!has_header(r.headers, "Transfer-Encoding")) head_ += "Transfer-Encoding: chunked\r\n";
      } else if (!bodiless_status && !has_header(r.headers, "Content-Length")) {
        // Added only when the route gave no such header, so a route can state a length that
        // differs from its body.
        head_ += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      }
      if (!keep_alive_ && !has_header(r.headers, "Connection")) head_ += "Connection: close\r\n";
      head_ += "\r\n";
    }
    if (r.stall == HttpReply::Stall::AfterHeaders) {
      asio::async_write(stream_, asio::buffer(head_),
                        [self = self()](const error_code& ec, std::size_t) {
                          if (self->closed_) return;
                          if (ec) return self->close_now();
                          self->stall();
                        });
      return;
    }
    head_sent_ = false;
    write_piece();
  }

  // Writes the head (first time) and the next piece of the body.
  void write_piece() {
    const HttpReply& r = *reply_;
    // These buffers only point at head_, the frame strings and the reply's body. All are members
    // or held by one, and none changes until the write completes, as only one write is pending at
    // a time.
    std::vector<asio::const_buffer> out;
    if (!head_sent_) out.push_back(asio::buffer(head_));
    bool cut = false;
    // Without a body the head is the whole reply, so the first write is also the last.
    bool last = true;
    if (!no_body_) {
      const std::size_t remaining = r.body.size() - body_pos_;
      // A body of 10 bytes with trickle_bytes 4 goes out as 4, 4 and 2; with 0 it goes in one
      // piece.
      const std::size_t piece =
          r.trickle_bytes > 0 ? std::min(r.trickle_bytes, remaining) : remaining;
      // Cannot go below zero, since body_sent_ grows by no more than this. With a limit of 6 and
      // pieces of 4, the first write sends 4, and the second may send only 2 and is cut.
      const std::size_t allowed = r.close_after_body_bytes - body_sent_;
      const std::size_t send = std::min(piece, allowed);
      // A limit equal to the body's length cuts nothing, and the reply ends normally.
      cut = piece > allowed;
      last = body_pos_ + piece == r.body.size();
      if (r.chunked) {
        if (send > 0) {
          // Announces the full piece even when it is cut, so the client sees a chunk that breaks
          // off midway.
          frame_prefix_ = hex(piece) + "\r\n";
          out.push_back(asio::buffer(frame_prefix_));
        }
      }
      if (send > 0) out.push_back(asio::buffer(r.body.data() + body_pos_, send));
      if (r.chunked && !cut) {
        // An empty body has no chunk to end, so only the closing "0" chunk is written.
        frame_suffix_ = piece > 0 ? "\r\n" : "";
        if (last) frame_suffix_ += "0\r\n\r\n";
        out.push_back(asio::buffer(frame_suffix_));
      }
      body_pos_ += piece;
      body_sent_ += send;
    }
    head_sent_ = true;
    asio::async_write(stream_, out, TransferAllInBigSteps{},
                      [self = self(), cut, last](const error_code& ec, std::size_t) {
      if (self->closed_) return;
      // A cut reply is closed at once, without the lingering that protects a complete one.
      if (ec || cut) return self->close_now();
      if (last) return self->after_reply();
      const auto interval = self->reply_->trickle_interval;
      if (interval.count() <= 0) return self->write_piece();
      self->timer_.expires_after(interval);
      self->timer_.async_wait([self](const error_code& wait_error) {
        if (self->closed_) return;
        if (wait_error) return self->close_now();
        self->write_piece();
      });
    });
  }

  void after_reply() {
    reply_.reset();
    // Bytes already in inbuf_ are searched first, so a request sent ahead of this reply is
    // answered next.
    if (keep_alive_) return read_head();
    linger_close();
  }

  // Ends the connection after a complete reply: tells the client (FIN or TLS
  // close_notify), then waits a moment for its close so that unread request
  // bytes cannot turn our close into a reset that destroys the reply.
  void linger_close() {
    timer_.expires_after(kLingerTime);
    // Whichever comes first, the timer or the client's close, ends the connection; the later call
    // does nothing.
    timer_.async_wait([self = self()](const error_code&) { self->close_now(); });
    if constexpr (kTls) {
      stream_.async_shutdown([self = self()](const error_code&) { self->close_now(); });
    } else {
      error_code ec;
      // Closes only the sending side, so drain() can go on reading until the client closes.
      stream_.shutdown(tcp::socket::shutdown_send, ec);
      drain();
    }
  }

  // Holds the connection silent until the client goes away or the server stops.
  void stall() { drain(); }

  void drain() {
    // What arrives is thrown away; the read serves to notice the client's close.
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = self()](const error_code& ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) return self->close_now();
                              self->drain();
                            });
  }

  // Core must outlive the connection, which ~Core sees to by destroying the loop's handlers first.
  Core& server_;
  Stream stream_;
  asio::steady_timer timer_;
  bool closed_ = false;

  // Bytes received but not yet used. Carried over from one request to the next, so it must not be
  // cleared between them.
  std::string inbuf_;
  std::shared_ptr<RecordedRequest> request_;
  bool chunked_request_ = false;
  bool keep_alive_ = true;
  bool head_request_ = false;

  std::shared_ptr<const HttpReply> reply_;  // keeps a fixed route's body alive while sent
  std::string head_;
  bool head_sent_ = false;
  bool no_body_ = false;
  std::size_t body_pos_ = 0;
  std::size_t body_sent_ = 0;
  std::string frame_prefix_;
  std::string frame_suffix_;
  std::array<char, 4096> scratch_{};
};

Core::Core(LoopbackHttpServer::Options opts) : options(std::move(opts)) {
  ioc = std::make_unique<asio::io_context>(std::max(1, options.threads));
  if (options.tls) {
    ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3);
    // Loaded before the port opens; a certificate or key that cannot be read makes the constructor
    // throw.
    ssl->use_certificate_chain(asio::buffer(options.cert_pem));
    ssl->use_private_key(asio::buffer(options.key_pem), asio::ssl::context::pem);
  }
  // The listener and every accepted socket are close-on-exec from the start.
  // A process that a test starts (curl, the agent) must not inherit them: it
  // would keep the port accepting into a backlog that nobody serves once the
  // server is gone, and keep connections that the server closed from ending.
  acceptor = std::make_unique<tcp::acceptor>(*ioc);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listener < 0)
    throw boost::system::system_error(error_code(errno, boost::system::system_category()),
                                      "socket");
  error_code ec;
  acceptor->assign(tcp::v4(), listener, ec);
  // The acceptor owns the descriptor only once assign has succeeded, so until then it is closed by
  // hand.
  if (ec) {
    ::close(listener);
    throw boost::system::system_error(ec, "assign");
  }
  acceptor->set_option(tcp::acceptor::reuse_address(true));
  // Port 0 lets the system choose a free one, which is read back below once it is bound.
  acceptor->bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor->listen();
  // Lets the accept loop end with an error when the backlog is empty instead of blocking a server
  // thread.
  acceptor->non_blocking(true);
  port = acceptor->local_endpoint().port();
  work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      ioc->get_executor());
  // The wait is queued before the threads start, and they start last because handlers may use any
  // member.
  start_accept();
  for (int i = 0; i < std::max(1, options.threads); ++i)
    threads.emplace_back([this] { ioc->run(); });
}

Core::~Core() {
  stop();
  // Goes before the io_context, whose services it uses.
  acceptor.reset();
  ioc.reset();  // destroys the handlers still pending, and with them the connections
  ssl.reset();
}

void Core::start_accept() {
  // accept4 rather than asio's accept, which cannot ask for close-on-exec
  // and would leave a window in which a concurrent fork inherits the socket.
  acceptor->async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    // One wake-up can stand for several waiting connections, so all of them are taken.
    for (;;) {
      const int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // none left, or out of descriptors: keep serving on the next wake-up
      }
      // The server has stopped, so the wait is not renewed.
      if (!serve(fd)) return;
    }
    start_accept();
  });
}

bool Core::serve(int fd) {
  ++accepted;
  // With several threads running the loop, the strand keeps one connection's handlers from running
  // at the same time.
  tcp::socket plain(asio::make_strand(*ioc));
  error_code ec;
  plain.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return true;
  }
  // Small trickled pieces go out at once instead of being gathered by the system. A failure here
  // is ignored.
  plain.set_option(tcp::no_delay(true), ec);
  // A connection that arrives while stop() runs is dropped (closed with its socket).
  if (options.tls) {
    auto c = std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(
        *this, asio::ssl::stream<tcp::socket>(std::move(plain), *ssl));
    if (!connection_opened(c)) return false;
    c->start();
  } else {
    auto c = std::make_shared<Connection<tcp::socket>>(*this, std::move(plain));
    if (!connection_opened(c)) return false;
    c->start();
  }
  return true;
}

bool Core::connection_opened(const std::shared_ptr<ConnectionBase>& c) {
  std::lock_guard lock(mutex);
  // Checked under the lock with which stop() sets the flag: a connection is either in the table
  // when stop() looks or refused here.
  if (stopped) return false;
  connections[c.get()] = c;
  ++open;
  return true;
}

void Core::connection_closed(ConnectionBase* c) {
  std::lock_guard lock(mutex);
  // The count drops only if the entry was there, so a connection that was refused never lowers it.
  if (connections.erase(c) > 0) --open;
}

void Core::stop() {
  {
    std::lock_guard lock(mutex);
    // Lets the destructor follow an explicit stop() without doing the work twice.
    if (stopped) return;
    stopped = true;
  }
  // A server thread would have to join itself, which cannot succeed.
  const auto me = std::this_thread::get_id();
  for (const auto& t : threads)
    if (t.get_id() == me) throw std::logic_error("LoopbackHttpServer::stop called on a server thread");
  // Stop the loop rather than waiting for connections: a stalled client would
  // otherwise hold stop() forever. With every thread joined, the sockets can be
  // closed from here without racing a handler.
  work.reset();
  ioc->stop();
  for (auto& t : threads) t.join();
  threads.clear();
  error_code ignored;
  acceptor->close(ignored);
  std::vector<std::shared_ptr<ConnectionBase>> alive;
  {
    std::lock_guard lock(mutex);
    // Only collects under the lock: close_now takes the same mutex, which is not recursive, and
    // erases from this map.
    for (auto& [ptr, weak] : connections)
      if (auto c = weak.lock()) alive.push_back(std::move(c));
  }
  for (auto& c : alive) c->close_now();
  // Operations that finished before the loop stopped still hold their results,
  // an accepted socket among them. Run their handlers here: with everything
  // closed and `stopped` set, each one only lets go of what it holds.
  ioc->restart();
  // Runs on the calling thread and returns as soon as nothing is left; the time is only an upper
  // limit.
  ioc->run_for(kLingerTime);
}

void Core::record(std::shared_ptr<const RecordedRequest> request) {
  {
    std::lock_guard lock(mutex);
    log.push_back(std::move(request));
  }
  requests_changed.notify_all();
}

Route Core::find_route(const std::string& path) {
  std::lock_guard lock(mutex);
  // An exact match; there are no prefixes or patterns.
  auto it = routes.find(path);
  return it == routes.end() ? Route{} : it->second;
}

}  // namespace

// Inherits everything, so that Connection can refer to Core without knowing the server class's
// nested type.
struct LoopbackHttpServer::Impl : Core {
  using Core::Core;
};

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defaulted here, where Impl is complete; ~Core stops the server.
LoopbackHttpServer::~LoopbackHttpServer() = default;

uint16_t LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::url(const std::string& path, const std::string& host) const {
  return std::string(impl_->options.tls ? "https://" : "http://") + host + ":" +
         std::to_string(impl_->port) + path;
}

void LoopbackHttpServer::route(const std::string& path, HttpReply reply) {
  auto fixed = std::make_shared<const HttpReply>(std::move(reply));
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier route for the path. A reply being sent keeps the old one alive through its
  // own pointer.
  impl_->routes[path] = Route{std::move(fixed), nullptr};
}

void LoopbackHttpServer::route(const std::string& path,
                               std::function<HttpReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = Route{nullptr, std::move(handler)};
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  out.reserve(impl_->log.size());
  // Deep copies, so the caller can read them while further requests arrive.
  for (const auto& r : impl_->log) out.push_back(*r);
  return out;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

std::size_t LoopbackHttpServer::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  // Compares the path without its query, so "/a?x=1" counts for "/a".
  return static_cast<std::size_t>(std::count_if(
      impl_->log.begin(), impl_->log.end(), [&](const auto& r) { return r->path == path; }));
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // `count` is a total since the start or the last clear_requests(), not a number of further
  // requests.
  return impl_->requests_changed.wait_for(lock, timeout,
                                          [&] { return impl_->log.size() >= count; });
}

void LoopbackHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  // Leaves the connection counters as they are.
  impl_->log.clear();
}

std::size_t LoopbackHttpServer::connections_accepted() const { return impl_->accepted; }

std::size_t LoopbackHttpServer::open_connections() const { return impl_->open; }

void LoopbackHttpServer::set_stall_on_accept(bool stall) { impl_->stall_on_accept = stall; }

void LoopbackHttpServer::stop() { impl_->stop(); }

}  // namespace VantrelTest
