#include "agent/LaunchSocketSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "agent/LaunchSocketTurns.h"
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

LaunchSocketSession::LaunchSocketSession(boost::asio::strand<Socket::executor_type> strand, int descriptor,
                                         Platform::PeerCredentials peer, Limits limits)
    : executor_(strand.get_inner_executor()),
      bare_(descriptor),
      strand_(std::move(strand)),
      non_blocking_(descriptor >= 0),
      peer_(peer),
      limits_(limits) {}

LaunchSocketSession::~LaunchSocketSession() { end_connection(); }

std::size_t LaunchSocketSession::receive_some(char* data, std::size_t size, boost::system::error_code& ec,
                                              bool peek) {
  if (bare_ < 0) {
    if (!socket_) {
      ec = boost::asio::error::bad_descriptor;
      return 0;
    }
    if (peek) return socket_->receive(boost::asio::buffer(data, size), Socket::message_peek, ec);
    return socket_->read_some(boost::asio::buffer(data, size), ec);
  }
  for (;;) {
    const ssize_t bytes = ::recv(bare_, data, size, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    if (bytes > 0) {
      ec.clear();
      return static_cast<std::size_t>(bytes);
    }
    if (bytes == 0) {
      ec = size == 0 ? boost::system::error_code() : boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    ec.assign(errno, boost::system::system_category());
    return 0;
  }
}

std::size_t LaunchSocketSession::send_some(const char* data, std::size_t size, boost::system::error_code& ec) {
  if (bare_ < 0) {
    if (!socket_) {
      ec = boost::asio::error::bad_descriptor;
      return 0;
    }
    return socket_->write_some(boost::asio::buffer(data, size), ec);
  }
  for (;;) {
    const ssize_t bytes = ::send(bare_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (bytes >= 0) {
      ec.clear();
      return static_cast<std::size_t>(bytes);
    }
    if (errno == EINTR) continue;
    ec.assign(errno, boost::system::system_category());
    return 0;
  }
}

bool LaunchSocketSession::adopt() {
  if (bare_ < 0) return socket_ && socket_->is_open();
  const int descriptor = bare_;
  boost::system::error_code ec;
  try {
    socket_.emplace(executor_);
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kMain, "LaunchSocketSession: cannot wait on the connection: %s", e.what());
    give_back_place();
    ::close(descriptor);
    bare_ = -1;
    closed_ = true;
    reading_ = false;
    return false;
  }
  bare_ = -1;
  socket_->assign(boost::asio::local::stream_protocol(), descriptor, ec);
  if (!ec) socket_->non_blocking(true, ec);
  if (ec) {
    Log::log_printf(Log::Error, Log::kMain, "LaunchSocketSession: cannot wait on the connection: %s",
                    ec.message().c_str());
    give_back_place();
    boost::system::error_code ignored;
    if (socket_->is_open()) {
      socket_->close(ignored);
    } else {
      ::close(descriptor);
    }
    closed_ = true;
    reading_ = false;
    return false;
  }
  return true;
}

std::size_t LaunchSocketSession::find_delimiter(std::string_view data, std::size_t searched) {
  // A delimiter may straddle the end of what was searched before.
  const std::size_t overlap = kDelimiter.size() - 1;
  const std::size_t from = searched > overlap ? searched - overlap : 0;
  if (from >= data.size()) return std::string_view::npos;
  return data.find(kDelimiter, from);
}

std::vector<LaunchSocketSession::Span> LaunchSocketSession::split_spans(std::string_view data, std::size_t most,
                                                                        std::size_t& found) {
  std::vector<Span> messages;
  found = 0;
  for (std::size_t begin = 0;;) {
    const std::size_t end = data.find(kDelimiter, begin);
    if (end == std::string_view::npos) break;
    ++found;
    if (messages.size() < most) messages.push_back({begin, end - begin});
    begin = end + kDelimiter.size();
  }
  return messages;
}

std::vector<std::string> LaunchSocketSession::split_messages(std::string_view data) {
  std::size_t found = 0;
  std::vector<std::string> messages;
  for (const Span& span : split_spans(data, std::string_view::npos, found))
    messages.emplace_back(data.substr(span.begin, span.size));
  return messages;
}

void LaunchSocketSession::start(MessageCallback message_callback) {
  auto self = shared_from_this();
  boost::asio::dispatch(strand_, [self, message_callback = std::move(message_callback)]() mutable {
    self->message_callback_ = std::move(message_callback);
    self->reading_ = true;
    self->started_ = std::chrono::steady_clock::now();
    self->read_now();
  });
}

void LaunchSocketSession::read_now() {
  // The request has usually arrived by the time the connection is served:
  // read it now, and wait on the event loop only when it has not.
  while (non_blocking_) {
    const std::size_t room = next_read_room();
    buffer.resize(filled_ + room);
    boost::system::error_code ec;
    // The first piece is only looked at: taking bytes off a socket wakes a
    // client that sleeps in its read for the reply, and it would only go
    // back to sleep. When the piece holds the whole request, the bytes are
    // taken once it has been served (its reply written, when made at once).
    const bool peek = filled_ == 0;
    const std::size_t bytes = receive_some(buffer.data() + filled_, room, ec, peek);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
      buffer.resize(filled_);
      break;
    }
    // A read that did not fill its room took everything there was.
    read_drained_ = bytes < room;
    if (peek && !ec && bytes > 0) {
      peeked_ = bytes;
      if (!read_drained_ || find_delimiter(std::string_view(buffer.data(), bytes), 0) == std::string_view::npos)
        take_peeked();
    }
    if (take_bytes(ec, bytes) != Progress::kWait) {
      take_peeked();
      return;
    }
  }
  wait_readable();
}

std::size_t LaunchSocketSession::next_read_room() const {
  // Never more room than the longest request and its delimiter need, so a
  // full buffer without a delimiter holds a request that is too long.
  const std::size_t capacity = limits_.max_request_bytes + kDelimiter.size();
  return std::min({kReadPiece, capacity - filled_, std::max(kFirstReadPiece, filled_)});
}

void LaunchSocketSession::take_peeked() {
  discard_input(peeked_);
  peeked_ = 0;
}

std::size_t LaunchSocketSession::discard_input(std::size_t most, bool end_sending_first) {
  char sink[16384];
  std::size_t discarded = 0;
  while (discarded < most) {
    boost::system::error_code ec;
    const std::size_t bytes = receive_some(sink, std::min(most - discarded, sizeof sink), ec);
    if (ec || bytes == 0) break;  // nothing more now, or closed meanwhile
    if (discarded == 0 && end_sending_first) {
      boost::system::error_code ignored;
      if (bare_ >= 0) {
        ::shutdown(bare_, SHUT_WR);
      } else {
        socket_->shutdown(Socket::shutdown_send, ignored);
      }
    }
    discarded += bytes;
  }
  return discarded;
}

void LaunchSocketSession::wait_readable() {
  if (!adopt()) return;
  if (!read_timer_ && limits_.read_timeout.count() > 0) {
    read_timer_.emplace(strand_, started_ + limits_.read_timeout);
    std::weak_ptr<LaunchSocketSession> weak = shared_from_this();
    read_timer_->async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto session = weak.lock()) session->read_timed_out();
    });
  }
  const std::size_t room = next_read_room();
  buffer.resize(filled_ + room);
  auto self = shared_from_this();
  socket_->async_read_some(boost::asio::buffer(buffer.data() + filled_, room),
                         boost::asio::bind_executor(strand_, [self](const boost::system::error_code& ec,
                                                                    std::size_t bytes) {
                           self->read_handler(ec, bytes);
                         }));
}

void LaunchSocketSession::read_handler(const boost::system::error_code& ec, std::size_t bytes) {
  read_drained_ = false;
  if (take_bytes(ec, bytes) == Progress::kWait) read_now();
}

LaunchSocketSession::Progress LaunchSocketSession::take_bytes(const boost::system::error_code& ec,
                                                              std::size_t bytes) {
  const std::size_t capacity = limits_.max_request_bytes + kDelimiter.size();
  filled_ += bytes;
  buffer.resize(filled_);
  if (!reading_) return Progress::kFailed;  // timed out meanwhile
  if (ec) {
    reading_ = false;
    if (read_timer_) read_timer_->cancel();
    Log::log_printf(Log::Error, Log::kMain, "LaunchSocketSession::read_handler error: %s",
                    ec.message().c_str());
    return Progress::kFailed;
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
      return Progress::kFailed;
    }
    return Progress::kWait;
  }
  reading_ = false;
  if (read_timer_) read_timer_->cancel();
  read_what_has_arrived();
  serve_read();
  return Progress::kDone;
}

void LaunchSocketSession::read_what_has_arrived() {
  // One read takes what the client had sent by then: messages written
  // together are served together however the bytes were split on the way.
  const std::size_t capacity = limits_.max_request_bytes + kDelimiter.size();
  const std::size_t limit = std::min(capacity, std::max(kReadPiece, filled_));
  while (non_blocking_ && !read_drained_ && filled_ < limit) {
    const std::size_t room = limit - filled_;
    buffer.resize(limit);
    boost::system::error_code ec;
    const std::size_t bytes = receive_some(buffer.data() + filled_, room, ec);
    filled_ += bytes;
    if (ec || bytes == 0) break;
    read_drained_ = bytes < room;
  }
  buffer.resize(filled_);
}

void LaunchSocketSession::serve_read() {
  read_done_ = true;
  std::size_t found = 0;
  messages_ = split_spans(buffer, limits_.max_messages_per_read, found);
  if (found > messages_.size())
    Log::log_printf(Log::Warn, Log::kMain, "LaunchSocketSession: %zu messages in one read, %zu served", found,
                    messages_.size());
  if (messages_.empty()) return;
  next_message_ = 1;
  if (messages_.size() == 1) {
    // The usual read, one request (the first span starts the buffer): served
    // from the buffer itself, which goes once it is served.
    buffer.resize(messages_.front().size);
    message_callback_(buffer);
    let_go_of_read();
    return;
  }
  // The later messages queue for their turns first: a turn runs on this
  // strand, so never before the first message is handed over.
  const std::shared_ptr<LaunchSocketTurns> turns = messages_.size() > 1 ? turns_.lock() : nullptr;
  if (turns) turns->wait_turn(shared_from_this());
  serve_message(messages_.front());
  if (turns) return;
  while (!closed_ && next_message_ < messages_.size()) serve_message(messages_[next_message_++]);
  let_go_of_read();
}

void LaunchSocketSession::let_go_of_read() {
  // A session may live long after its read (a collector that waits): what
  // was read goes once every message has been handed over.
  std::string().swap(buffer);
  std::vector<Span>().swap(messages_);
  next_message_ = 0;
}

void LaunchSocketSession::serve_message(const Span& message) {
  message_callback_(buffer.substr(message.begin, message.size));
}

void LaunchSocketSession::serve_turn(std::shared_ptr<LaunchSocketTurns> turns) {
  auto self = shared_from_this();
  boost::asio::dispatch(strand_, [self, turns = std::move(turns)] {
    try {
      if (!self->closed_ && self->next_message_ < self->messages_.size())
        self->serve_message(self->messages_[self->next_message_++]);
    } catch (...) {
      // The turns go on for the other connections whatever became of this one.
      turns->turn_done(self, false);
      throw;
    }
    const bool more = !self->closed_ && self->next_message_ < self->messages_.size();
    if (!more) self->let_go_of_read();
    turns->turn_done(self, more);
  });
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
  // On the strand already (a reply made while its request is handed over),
  // the reply is written at once.
  boost::asio::dispatch(strand_, [self, text = std::move(text)]() mutable {
    self->queue_reply(std::move(text));
  });
}

void LaunchSocketSession::queue_reply(std::string text) {
  if (closed_) return;
  replies_.push_back(std::move(text));
  if (!writing_) {
    write_offset_ = 0;
    write_queued();
  }
}

LaunchSocketSession::Progress LaunchSocketSession::write_at_once() {
  if (!non_blocking_) return Progress::kWait;
  const std::string& reply = replies_.front();
  while (write_offset_ < reply.size()) {
    const std::size_t piece = std::min(kWritePiece, reply.size() - write_offset_);
    boost::system::error_code ec;
    write_offset_ += send_some(reply.data() + write_offset_, piece, ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) return Progress::kWait;
    if (ec) {
      Log::log_printf(Log::Info, Log::kMain, "on_session_message error: %s", ec.message().c_str());
      return Progress::kFailed;
    }
  }
  return Progress::kDone;
}

void LaunchSocketSession::write_queued() {
  // Most replies fit the socket's buffer: written now, they need neither a
  // deadline nor a completion from the event loop.
  while (!replies_.empty() && !closed_) {
    if (write_at_once() == Progress::kWait) {
      if (!adopt()) break;
      writing_ = true;
      write_piece();
      return;
    }
    replies_.pop_front();
    write_offset_ = 0;
  }
  writing_ = false;
  if (closed_) replies_.clear();
}

void LaunchSocketSession::write_piece() {
  // The deadline is one of no progress: it starts again with each piece.
  const unsigned long long number = ++write_number_;
  if (limits_.write_timeout.count() > 0) {
    if (!write_timer_) write_timer_.emplace(strand_);
    write_timer_->expires_after(limits_.write_timeout);
    std::weak_ptr<LaunchSocketSession> weak = shared_from_this();
    write_timer_->async_wait([weak, number](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto session = weak.lock()) session->write_timed_out(number);
    });
  }
  auto self = shared_from_this();
  // List elements stay in place while later replies are queued behind them.
  const std::string& reply = replies_.front();
  const std::size_t piece = std::min(kWritePiece, reply.size() - write_offset_);
  socket_->async_write_some(
      boost::asio::buffer(reply.data() + write_offset_, piece),
      boost::asio::bind_executor(strand_, [self](const boost::system::error_code& ec, std::size_t bytes) {
        self->write_handler(ec, bytes);
      }));
}

void LaunchSocketSession::write_handler(const boost::system::error_code& ec, std::size_t bytes) {
  if (write_timer_) write_timer_->cancel();
  write_offset_ += bytes;
  if (ec && !closed_) {
    Log::log_printf(Log::Info, Log::kMain, "on_session_message error: %s", ec.message().c_str());
  }
  if (ec || closed_) {
    replies_.pop_front();
    write_offset_ = 0;
  }
  write_queued();
}

void LaunchSocketSession::write_timed_out(unsigned long long number) {
  if (!writing_ || number != write_number_) return;
  Log::log_printf(Log::Info, Log::kMain, "on_session_message error: reply not read for %lld ms",
                  static_cast<long long>(limits_.write_timeout.count()));
  close_socket();
}

void LaunchSocketSession::close_socket() {
  closed_ = true;
  if (read_timer_) read_timer_->cancel();
  give_back_place();
  if (bare_ >= 0) {
    ::close(bare_);
    bare_ = -1;
  }
  boost::system::error_code ignored;
  if (socket_) socket_->close(ignored);
}

void LaunchSocketSession::end_connection() noexcept {
  give_back_place();
  if (!is_open()) return;
  boost::system::error_code ignored;
  if (read_done_ && non_blocking_) {
    // Closing with unread input makes the client's read end in a reset, and
    // it may take the replies before it for lost. What has arrived, within a
    // bound, is discarded unserved first; when there is any, the end of file
    // goes out before it is.
    const std::size_t discarded = discard_input(limits_.max_request_bytes + kDelimiter.size(), true);
    if (discarded > 0)
      Log::log_printf(Log::Warn, Log::kMain,
                      "LaunchSocketSession: %zu bytes sent after the request were not served", discarded);
  }
  if (bare_ >= 0) {
    ::close(bare_);
    bare_ = -1;
  }
  if (socket_) socket_->close(ignored);
}

std::string take_reply_text(ResultRegistry& registry, unsigned long long result_id) {
  return registry.take_json(result_id).value_or("{}");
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
  if (routing.evaluate_text) {
    routing.evaluate_text(text, peer, [session](std::string reply) {
      reply.append(LaunchSocketSession::kDelimiter);
      session->write_reply(std::move(reply));
    });
    return;
  }
  routing.evaluate(text, peer,
                   [reply_text = routing.reply_text, session](unsigned long long result_id) {
                     std::string reply = reply_text(result_id);
                     reply.append(LaunchSocketSession::kDelimiter);
                     session->write_reply(std::move(reply));
                   });
}

}  // namespace Vantrel
