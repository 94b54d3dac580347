#include "platform/signals/TermSignalWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/Mutex.h"

namespace Vantrel::Platform {
namespace {

sigset_t term_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

void change_mask(int how, const sigset_t& set) {
  if (const int error = pthread_sigmask(how, &set, nullptr); error != 0)
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
}

// What a watch unblocks again: the signals it blocked that were not blocked before.
sigset_t blocked_by_watch(bool term, bool interrupt, bool hang_up) {
  sigset_t set;
  sigemptyset(&set);
  if (term) sigaddset(&set, SIGTERM);
  if (interrupt) sigaddset(&set, SIGINT);
  if (hang_up) sigaddset(&set, SIGHUP);
  return set;
}

// A blocked signal is queued even while its action is to ignore it, so one
// the process ignores must stay out of the watch's set.
bool ignored(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
         action.sa_handler == SIG_IGN;
}

}  // namespace

void block_term_signal() { change_mask(SIG_BLOCK, term_set()); }

bool term_signal_blocked() {
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, SIGTERM) == 1;
}

// What the watch's thread uses; it holds a reference of its own, so a thread
// left to finish alone never reaches freed memory.
struct TermSignalWatch::State {
  int signal_fd = -1;  // readable while a watched signal waits
  int stop_fd = -1;    // an eventfd, readable once the watch stops
  std::function<void(int)> handler;

  Mutex mutex;  // a leaf lock, never held while the handler runs
  std::condition_variable finished_changed;
  bool finished GUARDED_BY(mutex) = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (signal_fd >= 0) ::close(signal_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{stop_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;  // a stop wins over a signal that came with it
      if ((fds[1].revents & POLLIN) == 0) break;
      signalfd_siginfo info;
      if (::read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      try {
        handler(static_cast<int>(info.ssi_signo));
      } catch (...) {
        // Nothing may leave this thread; the handler reports its own failures.
      }
    }
    {
      MutexLock lock(mutex);
      finished = true;
    }
    finished_changed.notify_all();
  }
};

TermSignalWatch::TermSignalWatch(Handler handler, std::chrono::milliseconds stop_wait)
    : TermSignalWatch(
          handler ? std::function<void(int)>([call = std::move(handler)](int) { call(); }) : std::function<void(int)>(),
          Signals::kTerm, stop_wait) {}

TermSignalWatch::TermSignalWatch(std::function<void(int signal)> handler, Signals which,
                                 std::chrono::milliseconds stop_wait)
    : owner_(std::this_thread::get_id()), stop_wait_(stop_wait) {
  if (!handler) throw std::invalid_argument("TermSignalWatch: empty handler");
  sigset_t set = term_set();
  if (which != Signals::kTerm && !ignored(SIGINT)) sigaddset(&set, SIGINT);
  if (which == Signals::kTermInterruptAndHangUp && !ignored(SIGHUP)) sigaddset(&set, SIGHUP);
  sigset_t before;
  sigemptyset(&before);
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, &before); error != 0)
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  const auto newly_blocked = [&](int signal) {
    return sigismember(&set, signal) == 1 && sigismember(&before, signal) != 1;
  };
  unblock_on_stop_ = newly_blocked(SIGTERM);
  unblock_interrupt_ = newly_blocked(SIGINT);
  unblock_hang_up_ = newly_blocked(SIGHUP);
  try {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->signal_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (state->signal_fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
    state->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->stop_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Started after the mask change: the thread inherits the blocked signal.
    thread_ = std::thread([state] { state->run(); });
    pthread_setname_np(thread_.native_handle(), kThreadName);
    state_ = std::move(state);
  } catch (...) {
    change_mask(SIG_UNBLOCK, blocked_by_watch(unblock_on_stop_, unblock_interrupt_, unblock_hang_up_));
    throw;
  }
}

TermSignalWatch::~TermSignalWatch() {
  const std::uint64_t one = 1;
  (void)!::write(state_->stop_fd, &one, sizeof one);
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // destroyed by its own handler: the thread ends when that returns
  } else {
    bool finished = false;
    {
      MutexLock lock(state_->mutex);
      const auto deadline = std::chrono::steady_clock::now() + stop_wait_;
      while (!state_->finished) {
        if (state_->finished_changed.wait_until(lock.native(), deadline) == std::cv_status::timeout) break;
      }
      finished = state_->finished;
    }
    // Past the bound a handler call still runs; the thread ends after it on its own.
    if (finished)
      thread_.join();
    else
      thread_.detach();
  }
  if (std::this_thread::get_id() == owner_) {
    const sigset_t set = blocked_by_watch(unblock_on_stop_, unblock_interrupt_, unblock_hang_up_);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

bool write_without_sigpipe(int fd, const std::string& text) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &pipe_only, &before) != 0) return false;
  // A SIGPIPE already waiting is someone else's; only ours is taken back.
  sigset_t waiting;
  sigemptyset(&waiting);
  const bool was_pending = ::sigpending(&waiting) == 0 && sigismember(&waiting, SIGPIPE) == 1;
  bool written = true;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!written && errno == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

}  // namespace Vantrel::Platform
