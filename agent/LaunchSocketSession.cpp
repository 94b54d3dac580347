#include "agent/LaunchSocketSession.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <utility>

#include "agent/ResultRegistry.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

namespace {
// Largest piece asked of one read.
constexpr std::size_t kReadPiece = 65536;
// The first read's room; each later read asks for as much again as has
// arrived, so an idle or slow connection holds little.
constexpr std::size_t kFirstReadPiece = 512;
// Largest piece handed to one write: a reply's deadline restarts with every
// piece the client takes.
constexpr std::size_t kWritePiece = 65536;
}  // namespace

LaunchSocketSession::LaunchSocketSession(Socket socket_in, Platform::PeerCredentials peer,
                                         Limits limits)
    : socket(std::move(socket_in)),
      strand_(boost::asio::make_strand(socket.get_executor())),
      peer_(peer),
      limits_(limits),
      read_timer_(strand_),
      write_timer_(strand_) {}

LaunchSocketSession::~LaunchSocketSession() = default;

std::size_t LaunchSocketSession::find_delimiter(std::string_view data, std::size_t searched) {
  // A delimiter may straddle the end of what was searched before.
  const std::size_t overlap = kDelimiter.size() - 1;
  const std::size_t from = searched > overlap ? searched - overlap : 0;
  if (from >= data.size()) return std::string_view::npos;
  return data.find(kDelimiter, from);
}

std::vector<std::string> LaunchSocketSession::split_messages(std::string_view data) {
  std::vector<std::string> messages;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = data.find(kDelimiter, begin);
    if (end == std::string_view::npos) break;
    messages.emplace_back(data.substr(begin, end - begin));
    begin = end + kDelimiter.size();
  }
  return messages;
}

void LaunchSocketSession::start(MessageCallback message_callback) {
  auto self = shared_from_this();
  boost::asio::dispatch(strand_, [self, message_callback = std::move(message_callback)] {
    self->reading_ = true;
    if (self->limits_.read_timeout.count() > 0) {
      self->read_timer_.expires_after(self->limits_.read_timeout);
      std::weak_ptr<LaunchSocketSession> weak = self;
      self->read_timer_.async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto session = weak.lock()) session->read_timed_out();
      });
    }
    self->do_read(message_callback);
  });
}

void LaunchSocketSession::do_read(const MessageCallback& message_callback) {
  // Never more room than the longest request and its delimiter need, so a
  // full buffer without a delimiter holds a request that is too long.
  const std::size_t capacity = limits_.max_request_bytes + kDelimiter.size();
  const std::size_t used = filled_;
  const std::size_t room = std::min({kReadPiece, capacity - used, std::max(kFirstReadPiece, used)});
  buffer.resize(used + room);
  auto self = shared_from_this();
  socket.async_read_some(
      boost::asio::buffer(buffer.data() + used, room),
      boost::asio::bind_executor(
          strand_, [self, message_callback](const boost::system::error_code& ec, std::size_t bytes) {
            self->read_handler(message_callback, ec, bytes);
          }));
}

void LaunchSocketSession::read_handler(const MessageCallback& message_callback,
                                       const boost::system::error_code& ec, std::size_t bytes) {
  const std::size_t capacity = limits_.max_request_bytes + kDelimiter.size();
  filled_ += bytes;
  buffer.resize(filled_);
  if (ec) {
    reading_ = false;
    read_timer_.cancel();
    Log::log_printf(Log::Error, Log::kMain, "LaunchSocketSession::read_handler error: %s",
                    ec.message().c_str());
    return;
  }
  const std::size_t found = find_delimiter(buffer, searched_);
  if (found == std::string::npos) {
    searched_ = buffer.size();
    if (buffer.size() >= capacity) {
      reading_ = false;
      Log::log_printf(Log::Error, Log::kMain,
                      "LaunchSocketSession::read_handler error: request longer than %zu bytes",
                      limits_.max_request_bytes);
      close_socket();
      return;
    }
    do_read(message_callback);
    return;
  }
  // One read per connection: what is complete now is served (up to a bound),
  // the rest is not.
  reading_ = false;
  read_timer_.cancel();
  std::vector<std::string> messages = split_messages(buffer);
  buffer.clear();
  buffer.shrink_to_fit();
  if (messages.size() > limits_.max_messages_per_read) {
    Log::log_printf(Log::Warn, Log::kMain, "LaunchSocketSession: %zu messages in one read, %zu served",
                    messages.size(), limits_.max_messages_per_read);
    messages.resize(limits_.max_messages_per_read);
  }
  for (const std::string& message : messages) message_callback(message);
}

void LaunchSocketSession::read_timed_out() {
  if (!reading_) return;
  reading_ = false;
  Log::log_printf(Log::Error, Log::kMain,
                  "LaunchSocketSession::read_handler error: no request within %lld ms",
                  static_cast<long long>(limits_.read_timeout.count()));
  close_socket();
}

void LaunchSocketSession::write_reply(std::string text) {
  auto self = shared_from_this();
  boost::asio::post(strand_, [self, text = std::move(text)]() mutable {
    if (self->closed_) return;
    self->replies_.push_back(std::move(text));
    if (!self->writing_) self->write_next();
  });
}

void LaunchSocketSession::write_next() {
  writing_ = true;
  write_offset_ = 0;
  write_piece();
}

void LaunchSocketSession::write_piece() {
  // The deadline is one of no progress: it starts again with each piece.
  const unsigned long long number = ++write_number_;
  if (limits_.write_timeout.count() > 0) {
    write_timer_.expires_after(limits_.write_timeout);
    std::weak_ptr<LaunchSocketSession> weak = shared_from_this();
    write_timer_.async_wait([weak, number](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto session = weak.lock()) session->write_timed_out(number);
    });
  }
  auto self = shared_from_this();
  // Deque elements stay in place while later replies are queued behind them.
  const std::string& reply = replies_.front();
  const std::size_t piece = std::min(kWritePiece, reply.size() - write_offset_);
  socket.async_write_some(
      boost::asio::buffer(reply.data() + write_offset_, piece),
      boost::asio::bind_executor(strand_, [self](const boost::system::error_code& ec, std::size_t bytes) {
        self->write_handler(ec, bytes);
      }));
}

void LaunchSocketSession::write_handler(const boost::system::error_code& ec, std::size_t bytes) {
  write_timer_.cancel();
  write_offset_ += bytes;
  if (!ec && !closed_ && write_offset_ < replies_.front().size()) {
    write_piece();
    return;
  }
  writing_ = false;
  replies_.pop_front();
  if (ec) {
    Log::log_printf(Log::Info, Log::kMain, "on_session_message error: %s", ec.message().c_str());
  }
  if (closed_) {
    replies_.clear();
    return;
  }
  if (!replies_.empty()) write_next();
}

void LaunchSocketSession::write_timed_out(unsigned long long number) {
  if (!writing_ || number != write_number_) return;
  Log::log_printf(Log::Info, Log::kMain, "on_session_message error: reply not read for %lld ms",
                  static_cast<long long>(limits_.write_timeout.count()));
  close_socket();
}

void LaunchSocketSession::close_socket() {
  closed_ = true;
  read_timer_.cancel();
  boost::system::error_code ignored;
  socket.close(ignored);
}

std::string take_reply_text(ResultRegistry& registry, unsigned long long result_id) {
  std::string text = "{}";
  if (ResultRegistry::Record record = registry.get(result_id)) text = record->json;
  registry.release(result_id);
  return text;
}

void on_new_session(const LaunchSocketRouting& routing, std::shared_ptr<LaunchSocketSession> session) {
  std::weak_ptr<LaunchSocketSession> weak = session;
  // The read that calls this holds the session, so the weak reference is
  // always live here; a strong one would only add a cycle risk.
  session->start([routing, weak](const std::string& text) {
    if (auto live = weak.lock()) on_session_message(routing, std::move(live), text);
  });
}

void on_session_message(const LaunchSocketRouting& routing,
                        std::shared_ptr<LaunchSocketSession> session, const std::string& text) {
  const Platform::PeerCredentials peer = session->peer();
  routing.evaluate(text, peer,
                   [reply_text = routing.reply_text, session](unsigned long long result_id) {
                     std::string reply = reply_text(result_id);
                     reply.append(LaunchSocketSession::kDelimiter);
                     session->write_reply(std::move(reply));
                   });
}

}  // namespace Vantrel
