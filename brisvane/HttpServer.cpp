#include "brisvane/HttpServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <atomic>
#include <list>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/Mutex.h"
#include "base/PercentCoding.h"

namespace Vantrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Case-insensitive in ASCII, as boost's iequals in the C locale the bridge
// runs in, without looking up the locale's facets at every comparison.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct HttpRoute {
  std::string method;
  std::optional<std::string> path;
  std::optional<boost::regex> pattern;
  HttpRequestKind kind;
  HttpServer::Handler handler;

  bool matches(const std::string& m, const std::string& p) const {
    if (m != method) return false;
    if (path) return ascii_iequals(*path, p);
    try {
      return boost::regex_search(p, *pattern);
    } catch (const std::runtime_error&) {
      return false;  // too complex to match: no match
    }
  }
};

class Connection;

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      const std::string name = percent_decode(part.substr(0, eq), PercentMode::Query);
      const std::string value = eq == std::string::npos ? "" : percent_decode(part.substr(eq + 1), PercentMode::Query);
      out[name] = value;
    }
    start = end + 1;
  }
  return out;
}

namespace {

// The key under which connections of unknown account are counted.
constexpr int64_t kUnknownAccount = -1;

// Accepted connections whose account is still to be looked up, at most: the
// rest wait in the kernel's queue, so a flood holds no more descriptors.
constexpr std::size_t kMostUnchecked = 1024;

// The whole answer to a client of another account; sent before anything is read.
constexpr std::string_view kAccountRefusalBody = R"({"error":"Account not allowed."})";
constexpr std::string_view kAccountRefusal =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 32\r\nConnection: close\r\n\r\n"
    R"({"error":"Account not allowed."})";
static_assert(kAccountRefusalBody.size() == 32 && kAccountRefusal.ends_with(kAccountRefusalBody));

Platform::TcpEndpoint platform_endpoint(const tcp::endpoint& e) {
  Platform::TcpEndpoint out;
  out.port = e.port();
  if (e.address().is_v6()) {
    out.v6 = true;
    const auto bytes = e.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    const auto bytes = e.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  return out;
}

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  Core(std::shared_ptr<Platform::PeerOwnerLookup> o, Limits l)
      : owners(std::move(o)), own_user_id(owners->own_user_id()), limits(l) {}

  // One loop per thread: a connection stays on the loop it was given, so its
  // handlers need no strand and the threads do not wake one another. The
  // listeners have a loop of their own that does nothing but accept: the
  // account lookup runs on the connection's loop, so a slow one never holds
  // up accepting.
  static std::vector<std::unique_ptr<asio::io_context>> make_loops(int count) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < std::max(1, count); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  asio::io_context& next_loop() { return *loops[next.fetch_add(1, std::memory_order_relaxed) % loops.size()]; }

  const std::shared_ptr<Platform::PeerOwnerLookup> owners;
  const uint32_t own_user_id;
  Limits limits;
  std::vector<std::unique_ptr<asio::io_context>> loops = make_loops(limits.threads);
  asio::io_context accept_loop{1};
  std::atomic<std::size_t> next{0};
  // A listening socket, and its timer for a pause in accepting.
  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), pause(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer pause;
  };
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::thread> threads;
  std::vector<HttpRoute> routes;  // fixed once started
  std::atomic<HttpServerDelegate*> delegate{nullptr};
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> unchecked{0};  // accepted, account not yet looked up
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopped{false};
  // Also orders the hand-over of responses against stop(); a leaf lock.
  Mutex mutex;
  std::list<std::weak_ptr<Connection>> live GUARDED_BY(mutex);
  // Open connections per account (a user id, or kUnknownAccount).
  std::map<int64_t, std::size_t> per_account GUARDED_BY(mutex);

  // Counts one more connection of `account` unless it holds `cap` already.
  bool take_slot(int64_t account, std::size_t cap) {
    MutexLock lock(mutex);
    std::size_t& held = per_account[account];
    if (held >= cap) {
      if (held == 0) per_account.erase(account);
      return false;
    }
    ++held;
    return true;
  }

  void release_slot(int64_t account) REQUIRES(mutex) {
    const auto it = per_account.find(account);
    if (it != per_account.end() && --it->second == 0) per_account.erase(it);
  }

  // The account owning the client's socket; nullopt when not found.
  std::optional<uint32_t> owner_of(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    try {
      return owners->owner_of_client(platform_endpoint(local), platform_endpoint(remote));
    } catch (...) {
      return std::nullopt;
    }
  }

  const HttpRoute* find_route(const std::string& method, const std::string& path) const {
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->matches(method, path)) return &*it;
    }
    return nullptr;
  }

  void connection_opened() {
    if (connections.fetch_add(1) == 0) {
      if (HttpServerDelegate* d = delegate.load()) d->server_did_connect();
    }
  }

  void connection_closed() {
    if (connections.fetch_sub(1) == 1) {
      if (HttpServerDelegate* d = delegate.load()) d->server_did_disconnect();
    }
  }

  void accept(Listener& listener);
  // On the socket's own loop: who is calling, before anything is read.
  void admit(tcp::socket socket);
  // Accepts again after `delay`.
  void accept_after(Listener& listener, std::chrono::milliseconds delay);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `account`: the slot taken for the connection, given back when it goes.
  // `refused`: the client gets the account refusal and nothing is read.
  Connection(std::shared_ptr<HttpServer::Core> core, tcp::socket socket, int64_t account, bool refused)
      : core_(std::move(core)), stream_(std::move(socket)), account_(account), refused_(refused) {
    core_->connection_opened();
  }
  ~Connection() {
    {
      MutexLock lock(core_->mutex);
      if (registered_) core_->live.erase(entry_);
      core_->release_slot(account_);
    }
    core_->connection_closed();
  }

  void start() {
    {
      MutexLock lock(core_->mutex);
      entry_ = core_->live.insert(core_->live.end(), weak_from_this());
      registered_ = true;
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->refused_) return self->refuse();
      self->read_header();
    });
  }

  void close();

 private:
  // The refusal, then whatever the client sent is dropped until it hangs up
  // (bounded in time and bytes): closing with its bytes unread would reset
  // the connection and could take the refusal with it.
  void refuse() {
    stream_.expires_after(core_->limits.read_timeout);
    asio::async_write(stream_, asio::buffer(kAccountRefusal.data(), kAccountRefusal.size()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->discard();
    });
  }

  void discard() {
    if (discarded_ > core_->limits.header_bytes) return close();
    discard_buffer_.resize(4096);
    stream_.async_read_some(asio::buffer(discard_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->discarded_ += n;
      self->discard();
    });
  }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->limits.header_bytes));
    parser_->body_limit(core_->limits.body_bytes);
    stream_.expires_after(core_->limits.idle_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) return fail_read(ec);
    const auto& req = parser_->get();
    if (req.count(http::field::content_length) > 0 && req.count(http::field::transfer_encoding) > 0)
      return reply_and_close(400);
    if (req.count(http::field::host) > 1 || !chunked_alone_if_coded(req)) return reply_and_close(400);
    request_.method = std::string(req.method_string());
    const std::string target(req.target());
    const std::size_t q = target.find('?');
    request_.path = percent_decode(target.substr(0, q), PercentMode::Path);
    request_.query = q == std::string::npos ? std::map<std::string, std::string>{} : parse_query(target.substr(q + 1));
    request_.headers.clear();
    for (const auto& field : req) request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    const auto host = req.find(http::field::host);
    std::string authority = host != req.end() ? std::string(host->value()) : local_authority();
    request_.url = "http://" + authority + target;
    request_.body.reset();
    keep_alive_ = req.keep_alive();

    route_ = core_->find_route(request_.method, request_.path);
    const bool has_body = parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
    if (!route_) {
      // Nothing reads the body: the connection cannot carry another request.
      if (has_body) keep_alive_ = false;
      return write(HttpResponse{405, "", "", {}});
    }
    if (route_->kind == HttpRequestKind::kNoBody || parser_->is_done()) {
      if (has_body && !parser_->is_done()) keep_alive_ = false;
      if (route_->kind == HttpRequestKind::kInMemory) request_.body = std::string();
      return run_handler();
    }
    stream_.expires_after(core_->limits.read_timeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code e, std::size_t) {
      if (e) return self->fail_read(e);
      self->request_.body = std::move(self->parser_->get().body());
      self->run_handler();
    });
  }

  // True without Transfer-Encoding, or when its codings are "chunked" alone.
  // The body of any other coding would be read as the next request.
  static bool chunked_alone_if_coded(const http::fields& req) {
    std::size_t codings = 0;
    for (const auto& field : boost::make_iterator_range(req.equal_range(http::field::transfer_encoding))) {
      std::string_view rest(field.value().data(), field.value().size());
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view coding = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
        if (coding.empty()) continue;
        if (++codings > 1 || !ascii_iequals(coding, "chunked")) return false;
      }
      if (codings == 0) return false;
    }
    return true;
  }

  std::string local_authority() const {
    beast::error_code ec;
    const tcp::endpoint local = stream_.socket().local_endpoint(ec);
    if (ec) return "localhost";
    const std::string address = local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                         : local.address().to_string();
    return address + ":" + std::to_string(local.port());
  }

  void fail_read(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::body_limit) return reply_and_close(413);
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message)
      return reply_and_close(400);
    close();
  }

  void reply_and_close(int status) {
    keep_alive_ = false;
    write(HttpResponse{status, "", "", {}});
  }

  void run_handler() {
    stream_.expires_never();
    // Only the first call of the completion counts; it may come from any thread.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto self = shared_from_this();
    HttpServer::Completion completion = [self, once](HttpResponse response) {
      if (once->exchange(true)) return;
      // Nothing is queued once the server stops, so no queued work keeps a
      // connection (and with it the server's core) alive.
      MutexLock lock(self->core_->mutex);
      if (self->core_->stopped.load()) return;
      asio::post(self->stream_.get_executor(),
                 [self, response = std::move(response)]() mutable { self->write(std::move(response)); });
    };
    try {
      route_->handler(request_, std::move(completion));
    } catch (...) {
      if (!once->exchange(true)) reply_and_close(500);
    }
  }

  // The response is written by hand: header values go out exactly as given
  // (a trailing blank included), which a header container would trim.
  void write(HttpResponse response) {
    auto text = std::make_shared<std::string>();
    const unsigned status = static_cast<unsigned>(response.status);
    *text += "HTTP/1.1 " + std::to_string(status) + " " + std::string(http::obsolete_reason(http::int_to_status(status))) + "\r\n";
    const auto header = [&](const std::string& name, const std::string& value) {
      // A line break in a field would start a header of its own.
      if (name.find_first_of("\r\n:\0", 0, 4) != std::string::npos || value.find_first_of("\r\n\0", 0, 3) != std::string::npos)
        return;
      *text += name + ": " + value + "\r\n";
    };
    if (!response.content_type.empty()) header("Content-Type", response.content_type);
    for (const auto& [name, value] : response.headers) header(name, value);
    header("Content-Length", std::to_string(response.body.size()));
    if (!keep_alive_) header("Connection", "close");
    *text += "\r\n";
    if (request_.method != "HEAD") *text += response.body;
    stream_.expires_after(core_->limits.read_timeout);
    asio::async_write(stream_, asio::buffer(*text), [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
      if (ec || !self->keep_alive_ || self->core_->stopped.load()) return self->close();
      self->read_header();
    });
  }

  std::shared_ptr<HttpServer::Core> core_;
  std::list<std::weak_ptr<Connection>>::iterator entry_;
  bool registered_ = false;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  const HttpRoute* route_ = nullptr;
  bool keep_alive_ = true;
  const int64_t account_;
  const bool refused_;
  std::vector<char> discard_buffer_;
  std::size_t discarded_ = 0;
};

void Connection::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace

void HttpServer::Core::accept(Listener& listener) {
  if (unchecked.load() >= kMostUnchecked) return accept_after(listener, std::chrono::milliseconds(1));
  listener.acceptor.async_accept(next_loop(), [this, self = shared_from_this(), &listener](beast::error_code ec,
                                                                                          tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopped.load()) return;
    if (!ec) {
      unchecked.fetch_add(1);
      asio::post(socket.get_executor(), [self, socket = std::move(socket)]() mutable { self->admit(std::move(socket)); });
    } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
      // Out of descriptors: pause instead of spinning on the same error.
      return accept_after(listener, std::chrono::milliseconds(50));
    }
    accept(listener);
  });
}

void HttpServer::Core::accept_after(Listener& listener, std::chrono::milliseconds delay) {
  listener.pause.expires_after(delay);
  listener.pause.async_wait([this, self = shared_from_this(), &listener](beast::error_code e) {
    if (!e && !stopped.load()) accept(listener);
  });
}

void HttpServer::Core::admit(tcp::socket socket) {
  unchecked.fetch_sub(1);
  beast::error_code ignored;
  if (stopped.load()) {
    socket.close(ignored);
    return;
  }
  const std::optional<uint32_t> owner = owner_of(socket);
  const bool allowed = owner && (*owner == own_user_id || *owner == 0);
  const int64_t account = owner ? static_cast<int64_t>(*owner) : kUnknownAccount;
  if (!take_slot(account, allowed ? limits.max_connections : limits.max_refused_connections)) {
    socket.close(ignored);
    return;
  }
  if (allowed) {
    // Replies the client does not take stay within this much of the kernel's memory.
    socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(limits.send_buffer_bytes)), ignored);
  }
  std::make_shared<Connection>(shared_from_this(), std::move(socket), account, !allowed)->start();
}

HttpServer::HttpServer(std::shared_ptr<Platform::PeerOwnerLookup> owners, Limits limits)
    : core_(owners ? std::make_shared<Core>(std::move(owners), limits)
                   : throw std::invalid_argument("HttpServer: no peer owner lookup")) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::add_handler(const std::string& method, const std::string& path, HttpRequestKind kind,
                             Handler handler) {
  core_->routes.push_back(HttpRoute{method, path, std::nullopt, kind, std::move(handler)});
}

void HttpServer::add_handler_for_pattern(const std::string& method, const std::string& pattern,
                                         HttpRequestKind kind, Handler handler) {
  try {
    boost::regex compiled(pattern, boost::regex::perl | boost::regex::icase);
    core_->routes.push_back(HttpRoute{method, std::nullopt, std::move(compiled), kind, std::move(handler)});
  } catch (const boost::regex_error& e) {
    throw std::invalid_argument("bad path pattern " + pattern + ": " + e.what());
  }
}

void HttpServer::set_delegate(HttpServerDelegate* delegate) { core_->delegate.store(delegate); }

bool HttpServer::start(uint16_t port, bool loopback_only, std::string* error) {
  const auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    core_->listeners.clear();
    return false;
  };
  if (!core_->threads.empty() || core_->stopped.load()) return fail("started before");
  const auto listen = [&](const tcp::endpoint& endpoint, bool v6_only) -> beast::error_code {
    auto listener = std::make_unique<Core::Listener>(core_->accept_loop);
    tcp::acceptor& acceptor = listener->acceptor;
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && v6_only) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) core_->listeners.push_back(std::move(listener));
    return ec;
  };
  const asio::ip::address v4 = loopback_only ? asio::ip::address(asio::ip::address_v4::loopback())
                                             : asio::ip::address(asio::ip::address_v4::any());
  if (beast::error_code ec = listen(tcp::endpoint(v4, port), false)) return fail(ec.message());
  const uint16_t bound = core_->listeners.front()->acceptor.local_endpoint().port();
  const asio::ip::address v6 = loopback_only ? asio::ip::address(asio::ip::address_v6::loopback())
                                             : asio::ip::address(asio::ip::address_v6::any());
  if (beast::error_code ec = listen(tcp::endpoint(v6, bound), true)) {
    // A host without IPv6 serves IPv4 only; a taken port is a failure.
    if (ec != asio::error::address_family_not_supported && ec != boost::system::errc::address_not_available)
      return fail(ec.message());
  }
  core_->port.store(bound);
  for (auto& listener : core_->listeners) core_->accept(*listener);
  std::vector<asio::io_context*> all_loops{&core_->accept_loop};
  for (auto& loop : core_->loops) all_loops.push_back(loop.get());
  for (asio::io_context* loop : all_loops) {
    core_->threads.emplace_back([core = core_, io = loop] {
      // Kept running while it waits for work posted from other threads.
      auto work = asio::make_work_guard(*io);
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          // A handler that throws loses its own request only.
        }
      }
    });
  }
  if (HttpServerDelegate* d = core_->delegate.load()) d->server_did_start();
  return true;
}

uint16_t HttpServer::port() const { return core_->port.load(); }

void HttpServer::stop() {
  {
    MutexLock lock(core_->mutex);
    if (core_->stopped.exchange(true)) return;
  }
  const bool was_running = !core_->threads.empty();
  core_->accept_loop.stop();
  for (auto& loop : core_->loops) loop->stop();
  for (auto& t : core_->threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stop() from a handler: the thread ends on its own
    } else {
      t.join();
    }
  }
  core_->threads.clear();
  for (auto& listener : core_->listeners) {
    beast::error_code ignored;
    listener->acceptor.close(ignored);
    listener->pause.cancel();
  }
  // No thread runs the loop now: close every connection and let the aborted
  // operations run, so that they release what they hold.
  std::vector<std::shared_ptr<Connection>> open;
  {
    MutexLock lock(core_->mutex);
    for (auto& weak : core_->live) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->close();
  open.clear();
  core_->accept_loop.restart();
  core_->accept_loop.poll();
  for (auto& loop : core_->loops) {
    loop->restart();
    loop->poll();
  }
  if (was_running) {
    if (HttpServerDelegate* d = core_->delegate.load()) d->server_did_stop();
  }
}

}  // namespace Vantrel
