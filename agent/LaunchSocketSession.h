#pragma once
// One accepted client connection of the agent's local socket.
//
// A connection carries one read: the client writes one or more JSON texts, each
// followed by "{#}\n"; every message that is complete when the first delimiter
// arrives (with what has already arrived behind it, up to one read piece) is
// handed to the message callback, up to Limits::max_messages_per_read. Nothing
// sent later is served. The read buffer grows with what arrives.
// The first message is handed over at once; later ones of the same read wait
// for turns shared by every pipelining connection (LaunchSocketTurns), so a
// client that pipelines cannot crowd out the first messages of others.
// Each reply is written whole, one after another, and the connection ends
// when the last reference to the session goes (the read, waiting messages and
// every reply callback still outstanding hold one): input the session did not
// serve is discarded first (within a bound), so that the client reads every
// reply and then a clean end of file rather than a reset.
//
// Created with std::make_shared by LaunchSocketAcceptor. All socket work runs
// on the session's strand, which other sessions may share; write_reply may be
// called from any thread. Reading
// and writing are tried at once, and wait on the event loop (with their
// deadlines) only when the socket is not ready. A session made from a bare
// descriptor hands it to the event loop only then: a connection whose request
// has arrived and whose replies are made at once never registers with it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/function.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launch/LaunchJob.h"

namespace Vantrel {

class LaunchSocketTurns;

class LaunchSocketSession : public std::enable_shared_from_this<LaunchSocketSession> {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;
  using MessageCallback = boost::function<void(const std::string&)>;

  // Bounds that keep one client from holding agent resources forever. A
  // duration that is not positive disables that bound.
  struct Limits {
    // Longest request text; more bytes before the delimiter close the
    // connection without a reply.
    std::size_t max_request_bytes = 1024 * 1024;
    // Time from start() to the first delimiter.
    std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
    // Time a reply may go without the client taking any of it; then the
    // connection is dropped. A client that reads steadily is never cut.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
    // Messages served from the one read; later ones in it get no answer.
    std::size_t max_messages_per_read = 64;
    // Connections the acceptor keeps open at once, in all and per user;
    // beyond them a new connection is closed at once. 0: half the process's
    // descriptor limit in all, three quarters of that per user.
    std::size_t max_connections = 0;
    std::size_t max_connections_per_uid = 0;
    // Strands the acceptor spreads its connections' work over, taken in turn:
    // connections that share one are served one handler at a time. 0: 256.
    std::size_t strands = 0;
    // When the acceptor closes (close, idle timeout, destruction), the
    // socket also stops listening for every other descriptor of it (the
    // caller's), so later clients are refused at once instead of waiting
    // until the caller closes its copy. Off for a caller that hands the same
    // socket to another acceptor afterwards.
    bool stop_listening_on_close = false;
  };

  static constexpr std::string_view kDelimiter = "{#}\n";

  // Takes ownership of `descriptor`, a connected non-blocking stream socket,
  // once constructed (when construction throws, the caller still owns it). Its
  // work runs on `strand`, which other sessions may share (making a strand
  // takes locks that every worker shares). It is given to the strand's event
  // loop only when a read or a write has to wait.
  LaunchSocketSession(boost::asio::strand<Socket::executor_type> strand, int descriptor,
                      Platform::PeerCredentials peer, Limits limits);
  ~LaunchSocketSession();

  LaunchSocketSession(const LaunchSocketSession&) = delete;
  LaunchSocketSession& operator=(const LaunchSocketSession&) = delete;

  // Starts the one read of the connection. The callback runs on the session's
  // strand once per complete message, with the text without its delimiter;
  // when the request has already arrived, the first call may come before
  // start() returns.
  // REQUIRES: the session is owned by a std::shared_ptr (else std::bad_weak_ptr);
  // called at most once.
  void start(MessageCallback message_callback);

  // Queues `text` (already framed) for writing after every reply queued before
  // it. Dropped when the connection has been closed. Any thread; on the
  // session's strand (a reply made while its message is handed over) the
  // write is tried before this returns.
  void write_reply(std::string text);

  // Keeps `held` (the connection's place in the acceptor's counts) while the
  // connection is open: it is given back before the descriptor is shut down
  // or closed, so a client that has seen its connection end never finds its
  // place still taken. Call before start().
  void hold_while_connected(std::shared_ptr<void> held) { held_ = std::move(held); }

  // Where the later messages of a pipelined read wait for their turns; the
  // session refers to it weakly. Without it (or once it is gone) they are
  // handed over at once after the first. Call before start().
  void share_turns(const std::shared_ptr<LaunchSocketTurns>& turns) { turns_ = turns; }

  // Who is at the other end, taken when the connection was accepted.
  const Platform::PeerCredentials& peer() const { return peer_; }

  // Framing, shared with the fuzz target. Returns the offset of the first
  // delimiter in `data`, looking only at delimiters that end after `searched`
  // bytes (so a growing buffer is scanned once); npos when there is none.
  static std::size_t find_delimiter(std::string_view data, std::size_t searched);
  // The complete messages of `data`, in order, without their delimiters; the
  // bytes after the last delimiter are not a message.
  static std::vector<std::string> split_messages(std::string_view data);

 private:
  friend class LaunchSocketTurns;

  // A message of the read: its place in `buffer`.
  struct Span {
    std::size_t begin;
    std::size_t size;
  };
  enum class Progress { kDone, kWait, kFailed };
  // The messages of `data`, at most `most` of them; `found` counts them all.
  static std::vector<Span> split_spans(std::string_view data, std::size_t most, std::size_t& found);

  void read_now();
  // Room for the next read while looking for the first delimiter.
  std::size_t next_read_room() const;
  void wait_readable();
  void read_handler(const boost::system::error_code& ec, std::size_t bytes);
  Progress take_bytes(const boost::system::error_code& ec, std::size_t bytes);
  void read_what_has_arrived();
  void serve_read();
  // Frees the read's bytes and message list once every message is handed over.
  void let_go_of_read();
  void serve_message(const Span& message);
  // One waiting message, on the strand; then tells `turns` whether more wait.
  void serve_turn(std::shared_ptr<LaunchSocketTurns> turns);
  void read_timed_out();
  void queue_reply(std::string text);
  Progress write_at_once();
  void write_queued();
  void write_piece();
  void write_handler(const boost::system::error_code& ec, std::size_t bytes);
  void write_timed_out(unsigned long long write_number);
  // Reads or writes what the socket takes without waiting; would_block (or
  // try_again) when it takes nothing now.
  // With `peek`, the bytes are copied and stay in the socket.
  std::size_t receive_some(char* data, std::size_t size, boost::system::error_code& ec, bool peek = false);
  // Takes the bytes the first read only looked at off the socket.
  void take_peeked();
  // Reads and drops up to `most` bytes that are there now; with
  // `end_sending_first`, ends our sending before dropping any. Returns the
  // bytes dropped.
  std::size_t discard_input(std::size_t most, bool end_sending_first = false);
  std::size_t send_some(const char* data, std::size_t size, boost::system::error_code& ec);
  // Gives a bare descriptor to `socket` before a wait; false (and the
  // connection closed) when that fails.
  bool adopt();
  bool is_open() const { return bare_ >= 0 || (socket_ && socket_->is_open()); }
  void close_socket();
  void end_connection() noexcept;
  void give_back_place() noexcept { held_.reset(); }

  // Everything below is touched only on strand_ (and by the destructor).
  const Socket::executor_type executor_;
  // Made when the connection first has to wait: making one takes a lock that
  // every worker shares.
  std::optional<Socket> socket_;
  // The connection while no wait has needed the event loop; then -1 and
  // `socket_` owns it.
  int bare_ = -1;
  boost::asio::strand<Socket::executor_type> strand_;
  MessageCallback message_callback_;
  std::weak_ptr<LaunchSocketTurns> turns_;
  // The session has a connection, a non-blocking socket: reads and writes
  // are tried before waiting on the event loop.
  bool non_blocking_ = false;
  std::chrono::steady_clock::time_point started_;
  // Bytes read so far (the first filled_ of them; the rest is room for the
  // read in progress); the request text is looked for here.
  std::string buffer;
  std::size_t filled_ = 0;
  // Bytes of `buffer` already scanned for the delimiter.
  std::size_t searched_ = 0;
  const Platform::PeerCredentials peer_;
  const Limits limits_;
  // The deadlines are made only when a read or a write has to wait: most
  // connections never need them.
  std::optional<boost::asio::steady_timer> read_timer_;
  bool reading_ = false;
  // The last read left nothing behind in the socket.
  bool read_drained_ = false;
  // Bytes at the front of `buffer` that are still in the socket (the first
  // read only looked at them).
  std::size_t peeked_ = 0;
  // The messages of the read (into `buffer`); those from next_message_ on
  // still wait for their turn.
  std::vector<Span> messages_;
  std::size_t next_message_ = 0;
  // Whether the one read was taken: input after it is not served.
  bool read_done_ = false;
  // Replies waiting to be written; the front one is being written while
  // writing_ holds. A list: an empty one costs no allocation (a deque makes
  // two), and its elements stay in place while later ones are queued.
  std::list<std::string> replies_;
  bool writing_ = false;
  // Bytes of the front reply written so far.
  std::size_t write_offset_ = 0;
  bool closed_ = false;
  unsigned long long write_number_ = 0;
  std::optional<boost::asio::steady_timer> write_timer_;
  std::shared_ptr<void> held_;  // given back when the connection ends
};

// Turns client messages into replies. Injected so that the socket server does
// not depend on how requests are routed.
struct LaunchSocketRouting {
  using Reply = std::function<void(unsigned long long result_id)>;
  using TextReply = std::function<void(std::string text)>;
  // Evaluates one request text from `peer` and calls `reply` at most once, on
  // any thread, with a result id; a request without an answer drops `reply`.
  std::function<void(const std::string& text, const Platform::PeerCredentials& peer, Reply reply)>
      evaluate;
  // The reply text of a result id (JSON ending in "\n", or "{}" when the id is
  // unknown); the id is released. Any thread.
  std::function<std::string(unsigned long long result_id)> reply_text;
  // Optional; when set, the socket uses it instead of the two above. The same
  // evaluation, but `reply` is handed the reply text itself (JSON ending in
  // "\n"), so an answer made for one reply needs no record.
  std::function<void(const std::string& text, const Platform::PeerCredentials& peer, TextReply reply)>
      evaluate_text;
};

class ResultRegistry;

// The reply text of `result_id` in `registry` (its JSON, or "{}" when the id
// is unknown), taken while holding the record; then the id is released.
std::string take_reply_text(ResultRegistry& registry, unsigned long long result_id);

// The new-session callback of the acceptors: starts the session's read with a
// message callback that calls on_session_message.
void on_new_session(const LaunchSocketRouting& routing, std::shared_ptr<LaunchSocketSession> session);

// Evaluates one message of `session` with a reply callback that writes the
// reply text followed by "{#}\n" to the session.
void on_session_message(const LaunchSocketRouting& routing,
                        std::shared_ptr<LaunchSocketSession> session, const std::string& text);

}  // namespace Vantrel
