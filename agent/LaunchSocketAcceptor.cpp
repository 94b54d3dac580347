#include "agent/LaunchSocketAcceptor.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "agent/LaunchSocketTurns.h"
#include "platform/launch/LaunchJob.h"
#include "base/Mutex.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

namespace {

// Out of descriptors or memory, a pending connection fails every accept at
// once; trying again only after a pause keeps a worker from spinning (and the
// log from filling) until resources come back.
constexpr std::chrono::milliseconds kAcceptRetryPause(100);

// Connections one round of the event loop takes from the listening socket;
// the rest wait for another round, after the loop's other work.
constexpr int kTakenAtOnce = 8;

bool out_of_resources(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int value = ec.value();
  return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

// Open connections, in all and per user, shared with every session's slot so
// that a session that outlives the acceptor still gives its place back. Every
// connection takes a place and gives it back on whichever worker serves it,
// so the counts are atomics and only a user's first connection takes the
// lock exclusively.
struct ConnectionCounts {
  using Count = std::atomic<std::size_t>;
  struct OfUser {
    explicit OfUser(std::uint32_t user) : uid(user) {}
    const std::uint32_t uid;
    Count count{0};
  };
  std::atomic<std::size_t> total{0};
  SharedMutex mutex;  // a leaf
  std::map<std::uint32_t, OfUser> by_uid GUARDED_BY(mutex);  // entries stay, in place, once made
  // The entry found last: connections mostly come from one user, and reading
  // this shares a line that is seldom written, where the lock would be
  // written by every worker.
  std::atomic<OfUser*> last{nullptr};
  std::atomic<bool> refusing{false};  // logged once per stretch of refusals

  Count& of(std::uint32_t uid) EXCLUDES(mutex) {
    OfUser* seen = last.load(std::memory_order_acquire);
    if (seen && seen->uid == uid) return seen->count;
    OfUser* found = nullptr;
    {
      ReaderLock lock(mutex);
      const auto it = by_uid.find(uid);
      if (it != by_uid.end()) found = &it->second;
    }
    if (!found) {
      WriterLock lock(mutex);
      found = &by_uid.try_emplace(uid, uid).first->second;
    }
    last.store(found, std::memory_order_release);
    return found->count;
  }
};

// Strands the sessions are spread over: made once, because making one takes
// locks that every worker shares, and enough that sessions served at the same
// time seldom share one.
constexpr std::size_t kDefaultStrands = 256;

// Adds one to `count` unless it has reached `cap`.
bool take_one(std::atomic<std::size_t>& count, std::size_t cap) {
  std::size_t now = count.load();
  do {
    if (now >= cap) return false;
  } while (!count.compare_exchange_weak(now, now + 1));
  return true;
}

}  // namespace

struct LaunchSocketAcceptor::State : std::enable_shared_from_this<LaunchSocketAcceptor::State> {
  using Protocol = boost::asio::local::stream_protocol;
  using Clock = boost::asio::steady_timer::clock_type;

  State(boost::asio::io_context& io, NewSessionCallback callback, std::function<void()> timeout_callback,
        std::chrono::milliseconds idle_time, LaunchSocketSession::Limits session_limits)
      : new_session_callback(std::move(callback)),
        executor(io.get_executor()),
        idle_timer(io),
        retry_timer(io),
        timeout(idle_time),
        on_timeout(std::move(timeout_callback)),
        limits(session_limits),
        max_total(session_limits.max_connections ? session_limits.max_connections
                                                 : std::max<std::size_t>(16, Platform::descriptor_limit() / 2)),
        max_per_uid(session_limits.max_connections_per_uid ? session_limits.max_connections_per_uid
                                                           : std::max<std::size_t>(1, max_total * 3 / 4)),
        spare_descriptor(Platform::reserve_descriptor()),
        turns(std::make_shared<LaunchSocketTurns>(io.get_executor())) {
    const std::size_t count = session_limits.strands ? session_limits.strands : kDefaultStrands;
    strands.reserve(count);
    for (std::size_t i = 0; i < count; ++i) strands.push_back(boost::asio::make_strand(executor));
  }
  ~State() { Platform::close_descriptor(spare_descriptor); }

  // A place for a new connection of `uid`, released when the returned slot
  // goes; null when the connection is over a cap.
  std::shared_ptr<void> take_slot(std::uint32_t uid);

  void start_accept_locked() REQUIRES(mutex);
  // Accepts one pending connection, non-blocking; -1 and `ec` when none or
  // once closed. Takes only `listening_mutex`, shared.
  int accept_one(boost::system::error_code& ec) EXCLUDES(listening_mutex);
  // Makes the session of an accepted connection (which it owns), when its
  // peer is known and under the caps; otherwise closes it.
  void serve(int connection) EXCLUDES(mutex);
  // Takes the connections waiting now, a few at a time; with `arm_wait`, the
  // next wait for readiness is armed right after the first accept.
  void take_waiting_connections(bool arm_wait = false) EXCLUDES(mutex);
  // Looks again for waiting connections after a pause.
  void retry_accept_locked() REQUIRES(mutex);
  // The listening socket is readable (or `ec`).
  void do_accept(const boost::system::error_code& ec) EXCLUDES(mutex);
  class HandOver;
  void restart_idle_timer_locked() REQUIRES(mutex);
  void arm_idle_timer_locked(Clock::time_point expiry) REQUIRES(mutex);
  void note_activity_locked() REQUIRES(mutex);
  void keep_alive(const boost::system::error_code& ec, unsigned long long generation) EXCLUDES(mutex);
  void close_locked() REQUIRES(mutex);

  const NewSessionCallback new_session_callback;
  const boost::asio::io_context::executor_type executor;

  // Every close and re-arm of the listening socket and of the timer happens
  // under it, and so does the refusal of pending connections. No callback
  // runs while it is held; the only lock taken under it is
  // `listening_mutex`, to close.
  mutable Mutex mutex;
  // Empty once closed.
  std::shared_ptr<Protocol::acceptor> acceptor GUARDED_BY(mutex);
  // Accepts run under it shared, so that workers accept side by side and
  // none waits on `mutex` through another's system call; closing takes it
  // exclusively, so an accept never reaches a reused descriptor number.
  SharedMutex listening_mutex ACQUIRED_AFTER(mutex);
  int listening_fd GUARDED_BY(listening_mutex) = -1;  // -1 once closed
  boost::asio::steady_timer idle_timer GUARDED_BY(mutex);
  // Delays the next accept after one failed for want of resources.
  boost::asio::steady_timer retry_timer GUARDED_BY(mutex);
  // Bumped by every re-arm and cancel. An expiry that was already queued when
  // the timer was re-armed carries an older number and is ignored.
  unsigned long long idle_generation GUARDED_BY(mutex) = 0;
  // When the last connection was accepted (or the idle clock restarted): an
  // expiry sooner than the timeout after it waits again for the rest, so a
  // connection accepted at the last moment never lets the acceptor close.
  Clock::time_point last_activity GUARDED_BY(mutex);
  // Accepted connections being handed over right now.
  int handing_over GUARDED_BY(mutex) = 0;

  const std::chrono::milliseconds timeout;
  const std::function<void()> on_timeout;
  std::atomic<bool> asleep{false};
  const LaunchSocketSession::Limits limits;
  const std::size_t max_total;
  const std::size_t max_per_uid;
  const std::shared_ptr<ConnectionCounts> counts = std::make_shared<ConnectionCounts>();
  // Given up to refuse pending connections when descriptors run out (on the
  // accepting thread).
  int spare_descriptor GUARDED_BY(mutex) = -1;
  // Where the later messages of pipelined reads wait; shared with sessions.
  const std::shared_ptr<LaunchSocketTurns> turns;
  std::vector<boost::asio::strand<boost::asio::io_context::executor_type>> strands;  // never empty
};

std::shared_ptr<void> LaunchSocketAcceptor::State::take_slot(std::uint32_t uid) {
  ConnectionCounts::Count& of_uid = counts->of(uid);
  const bool taken = take_one(counts->total, max_total);
  if (!taken || !take_one(of_uid, max_per_uid)) {
    if (taken) --counts->total;
    if (!counts->refusing.exchange(true))
      Log::log_printf(Log::Warn, Log::kMain,
                      "LaunchSocketAcceptor: %zu connections open (%zu of uid %u): new ones are refused",
                      counts->total.load(), of_uid.load(), uid);
    return nullptr;
  }
  if (counts->refusing.load(std::memory_order_relaxed)) counts->refusing.store(false);
  // The slot holds the counts (and so the entry, which stays in place).
  return std::shared_ptr<void>(&of_uid, [counts = counts](void* count) {
    --*static_cast<ConnectionCounts::Count*>(count);
    --counts->total;
  });
}

void LaunchSocketAcceptor::State::start_accept_locked() {
  std::weak_ptr<State> weak = shared_from_this();
  // Only readiness is awaited; the connection itself is accepted as a bare
  // descriptor, which reaches the event loop only if it ever has to wait.
  acceptor->async_wait(Protocol::acceptor::wait_read, [weak](const boost::system::error_code& ec) {
    if (auto state = weak.lock()) state->do_accept(ec);
  });
}

int LaunchSocketAcceptor::State::accept_one(boost::system::error_code& ec) {
  ReaderLock listening(listening_mutex);
  if (listening_fd < 0) {
    ec = boost::asio::error::bad_descriptor;
    return -1;
  }
  for (;;) {
    const int connection = ::accept4(listening_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0) {
      ec.clear();
      return connection;
    }
    if (errno == EINTR) continue;
    ec.assign(errno, boost::system::system_category());
    return -1;
  }
}

// Counts a handover while it lasts: the idle time runs from when the last
// connection was handed over.
class LaunchSocketAcceptor::State::HandOver {
 public:
  explicit HandOver(State& state) : state_(state) {
    MutexLock lock(state_.mutex);
    ++state_.handing_over;
  }
  ~HandOver() {
    MutexLock lock(state_.mutex);
    --state_.handing_over;
    if (took && state_.acceptor) state_.note_activity_locked();
  }
  bool took = false;  // a connection was accepted
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

 private:
  State& state_;
};

void LaunchSocketAcceptor::State::do_accept(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) {
    // The acceptor was closed: a stop, not a fault.
    Log::log_printf(Log::Info, Log::kMain, "LaunchSocketAcceptor::do_accept: accept cancelled");
    return;
  }
  {
    // Once closed, the idle timer belongs to sleep and wake alone: the last,
    // aborted wait must not touch a wait that a wake has just armed.
    MutexLock lock(mutex);
    if (!acceptor || !acceptor->is_open()) return;
    if (ec) start_accept_locked();
  }
  if (ec) {
    Log::log_printf(Log::Error, Log::kMain, "LaunchSocketAcceptor::do_accept error: %s", ec.message().c_str());
    return;
  }
  take_waiting_connections(true);
}

void LaunchSocketAcceptor::State::take_waiting_connections(bool arm_wait) {
  HandOver hand_over(*this);
  for (int taken = 0; taken < kTakenAtOnce; ++taken) {
    boost::system::error_code ec;
    int connection = accept_one(ec);
    if (arm_wait) {
      // The next wait is armed once the connection that woke this one is
      // taken: arming reads the socket's readiness again, so it wakes another
      // worker for the connections still waiting (or arriving from now on),
      // and not for the one this worker is about to serve.
      arm_wait = false;
      MutexLock lock(mutex);
      if (acceptor && acceptor->is_open()) start_accept_locked();
    }
    // None left: the armed wait sees the next one; or closed meanwhile.
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
        ec == boost::asio::error::bad_descriptor)
      return;
    if (out_of_resources(ec)) {
      // Pending clients are refused now rather than left waiting for
      // descriptors that may not come back soon; a look again after a
      // pause takes what came meanwhile without spinning.
      MutexLock lock(mutex);
      if (!acceptor || !acceptor->is_open()) return;
      retry_accept_locked();
      connection = Platform::refuse_pending_connections(acceptor->native_handle(), spare_descriptor).accepted;
    }
    if (ec) {
      Log::log_printf(Log::Error, Log::kMain, "LaunchSocketAcceptor::do_accept error: %s", ec.message().c_str());
      if (connection < 0) {
        // A client that gave up leaves the others behind it; any other
        // failure is left to the armed wait.
        if (ec.value() == ECONNABORTED || ec.value() == EPROTO) continue;
        return;
      }
    }
    hand_over.took = true;
    serve(connection);
  }
  // More may wait: the rest are taken on another round of the event loop,
  // after the work queued meanwhile.
  std::weak_ptr<State> weak = shared_from_this();
  boost::asio::post(executor, [weak] {
    if (auto state = weak.lock()) state->take_waiting_connections();
  });
}

void LaunchSocketAcceptor::State::serve(int connection) {
  // Owns the connection until a session takes it.
  struct Owned {
    int fd;
    ~Owned() { Platform::close_descriptor(fd); }
  } owned{connection};
  std::optional<Platform::PeerCredentials> peer = Platform::peer_credentials(connection);
  if (!peer) {
    // A connection whose sender cannot be told is refused rather than served
    // without an owner.
    Log::log_printf(Log::Error, Log::kMain,
                    "LaunchSocketAcceptor::do_accept error: peer credentials unavailable");
    return;
  }
  // Over a cap the connection is closed at once: the client learns now,
  // instead of waiting in the queue for a place.
  std::shared_ptr<void> slot = take_slot(peer->uid);
  if (!slot) return;
  // Each worker deals the strands out in turn, from a starting point of its
  // own far from the others': a shared counter would be written by every
  // worker for every connection.
  static std::atomic<std::size_t> workers{0};
  thread_local std::size_t next_strand = workers.fetch_add(1) * 97;
  auto session = std::make_shared<LaunchSocketSession>(strands[next_strand++ % strands.size()], connection, *peer,
                                                       limits);
  owned.fd = -1;
  session->hold_while_connected(std::move(slot));
  session->share_turns(turns);
  new_session_callback(std::move(session));
}

void LaunchSocketAcceptor::State::retry_accept_locked() {
  std::weak_ptr<State> weak = shared_from_this();
  retry_timer.expires_after(kAcceptRetryPause);
  retry_timer.async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    auto state = weak.lock();
    if (!state) return;
    state->take_waiting_connections();
  });
}

void LaunchSocketAcceptor::State::restart_idle_timer_locked() {
  ++idle_generation;
  if (asleep.load()) {
    idle_timer.cancel();
    return;
  }
  if (timeout.count() <= 0) return;
  last_activity = Clock::now();
  arm_idle_timer_locked(last_activity + timeout);
}

void LaunchSocketAcceptor::State::arm_idle_timer_locked(Clock::time_point expiry) {
  idle_timer.expires_at(expiry);  // cancels a pending wait
  std::weak_ptr<State> weak = shared_from_this();
  const unsigned long long generation = idle_generation;
  idle_timer.async_wait([weak, generation](const boost::system::error_code& ec) {
    if (auto state = weak.lock()) state->keep_alive(ec, generation);
  });
}

void LaunchSocketAcceptor::State::note_activity_locked() {
  // The idle timer is not re-armed for every connection (each re-arm would
  // queue the cancelled wait's completion): its expiry looks at the time of
  // the last accept and waits out the rest of the timeout from there.
  last_activity = Clock::now();
}

void LaunchSocketAcceptor::State::keep_alive(const boost::system::error_code& ec,
                                             unsigned long long generation) {
  Log::log_printf(Log::Info, Log::kMain, "LaunchSocketAcceptor::keep_alive ec: %s",
                  ec.message().c_str());
  if (ec == boost::asio::error::operation_aborted) return;
  {
    MutexLock lock(mutex);
    if (generation != idle_generation) return;  // re-armed or cancelled since
    // While a connection is being handed over, its idle period has not
    // begun yet.
    const Clock::time_point now = Clock::now();
    const Clock::time_point from = handing_over > 0 ? now : last_activity;
    if (acceptor && now < from + timeout) {
      arm_idle_timer_locked(from + timeout);
      return;
    }
    close_locked();
  }
  on_timeout();
}

void LaunchSocketAcceptor::State::close_locked() {
  retry_timer.cancel();
  if (!acceptor) return;
  // The caller's descriptor shares the listening socket: end listening for
  // both, so that late clients are refused at once instead of queueing
  // until the caller lets go of its own copy.
  if (limits.stop_listening_on_close) Platform::stop_listening(acceptor->native_handle());
  WriterLock listening(listening_mutex);
  listening_fd = -1;
  boost::system::error_code ignored;
  acceptor->close(ignored);  // the outstanding accept completes as aborted
  acceptor.reset();
}

LaunchSocketAcceptor::LaunchSocketAcceptor(boost::asio::io_context& io_context, int descriptor,
                                           NewSessionCallback new_session_callback,
                                           std::function<void()> on_timeout,
                                           std::chrono::milliseconds timeout,
                                           LaunchSocketSession::Limits limits) {
  if (descriptor == -1) throw std::runtime_error("Invalid file descriptor for launch socket.");
  state_ = std::make_shared<State>(io_context, std::move(new_session_callback), std::move(on_timeout),
                                   timeout, limits);
  // Our own duplicate: whoever handed us the descriptor closes theirs, and
  // neither side closes a number the other may already have reused.
  const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (own == -1) {
    throw std::runtime_error("Cannot take over launch socket: " + Platform::error_text(errno));
  }
  auto acceptor = std::make_shared<State::Protocol::acceptor>(io_context);
  boost::system::error_code ec;
  acceptor->assign(State::Protocol(), own, ec);
  if (ec) {
    Platform::close_descriptor(own);
    throw std::runtime_error("Cannot take over launch socket: " + ec.message());
  }
  // Accepts must return at once when another worker took the connection.
  acceptor->non_blocking(true, ec);
  if (ec) throw std::runtime_error("Cannot take over launch socket: " + ec.message());
  MutexLock lock(state_->mutex);
  {
    WriterLock listening(state_->listening_mutex);
    state_->listening_fd = acceptor->native_handle();
  }
  state_->acceptor = std::move(acceptor);
  state_->start_accept_locked();
  state_->restart_idle_timer_locked();
  // Clients that connected before the wait was armed may have no wake-up
  // of their own.
  std::weak_ptr<State> weak = state_;
  boost::asio::post(io_context, [weak] {
    if (auto state = weak.lock()) state->take_waiting_connections();
  });
}

LaunchSocketAcceptor::~LaunchSocketAcceptor() { close(); }

void LaunchSocketAcceptor::restart_idle_timer() {
  MutexLock lock(state_->mutex);
  state_->restart_idle_timer_locked();
}

void LaunchSocketAcceptor::set_asleep(bool asleep) {
  state_->asleep.exchange(asleep);
  restart_idle_timer();
}

void LaunchSocketAcceptor::close() {
  MutexLock lock(state_->mutex);
  ++state_->idle_generation;
  state_->idle_timer.cancel();
  state_->close_locked();
}

bool LaunchSocketAcceptor::is_open() const {
  MutexLock lock(state_->mutex);
  return state_->acceptor && state_->acceptor->is_open();
}

}  // namespace Vantrel
