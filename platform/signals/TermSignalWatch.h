#pragma once
// SIGTERM as an ordinary call. A TermSignalWatch blocks SIGTERM in the thread
// that makes it and runs a thread of its own that takes each SIGTERM sent to
// the process and calls the handler there, so the process is not ended by the
// signal and the handler may do anything a thread may. Destroying the watch
// stops that thread; no handler call starts after the destructor returns.
// Made for Signals::kTermAndInterrupt, it takes SIGINT (a terminal's Ctrl-C)
// the same way, unless the process started with SIGINT ignored: a job that a
// shell started in the background keeps ignoring the terminal's Ctrl-C.
// Made for Signals::kTermInterruptAndHangUp, it takes SIGHUP (the terminal
// closed) likewise, unless the process started with SIGHUP ignored (nohup).
//
// REQUIRES: the thread that makes the watch (or calls block_term_signal()
// first) is the program's main thread, before any other thread is started.
// The signal is blocked in that thread and every thread started afterwards
// inherits that; a thread started earlier that does not block it could still
// receive the signal and end the process. One watch at a time: two watches
// would share the signals between them.
//
// Not thread-safe: made and destroyed by one thread. The handler runs on the
// watch's thread, one call at a time, with none of our locks held.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Vantrel::Platform {

// Blocks SIGTERM in the calling thread, for a program that must block it
// before starting threads but makes its watch later: a signal that arrives in
// between waits and reaches the watch's handler once it starts.
void block_term_signal();

// Whether SIGTERM is blocked in the calling thread.
bool term_signal_blocked();

// Writes `text` whole to `fd` (standard output, say). Where nobody reads any
// more (a pipe whose reader has gone) the write fails, false, instead of
// ending the process by SIGPIPE. The calling thread's signal mask is as it
// was on return.
bool write_without_sigpipe(int fd, const std::string& text);

class TermSignalWatch {
 public:
  using Handler = std::function<void()>;

  // The name of the watch's thread, as ps and debuggers show it.
  static constexpr const char* kThreadName = "term-watch";

  // How long the destructor waits for a handler call in progress to return.
  static constexpr std::chrono::milliseconds kDefaultStopWait{10000};

  // Blocks SIGTERM in the calling thread and starts watching. Each SIGTERM
  // from now on (and one already waiting) calls `handler` once; signals that
  // arrive together while none is taken count as one.
  // Throws std::invalid_argument for an empty handler and std::system_error
  // when the watch cannot be set up (the thread's mask is then as before).
  explicit TermSignalWatch(Handler handler, std::chrono::milliseconds stop_wait = kDefaultStopWait);

  // Which signals a watch takes.
  enum class Signals { kTerm, kTermAndInterrupt, kTermInterruptAndHangUp };

  // As above, for the signals `which` names; `handler` is told which signal
  // came (SIGTERM, SIGINT or SIGHUP). SIGINT and SIGHUP are blocked and taken
  // only when the process does not ignore them at this call.
  TermSignalWatch(std::function<void(int signal)> handler, Signals which,
                  std::chrono::milliseconds stop_wait = kDefaultStopWait);

  // Stops the thread: waits for a handler call in progress at most
  // `stop_wait`, then joins the thread (or, past that bound, lets it finish
  // on its own). A signal the constructor blocked (one that was not blocked
  // before) is unblocked again when this runs on the thread that made the
  // watch, unless keep_blocked() was called. Destroyed
  // from inside its own handler, the watch's thread ends once that call
  // returns.
  ~TermSignalWatch();

  // The destructor then leaves the signals the constructor blocked blocked:
  // for a program on its way to exit, where a further watched signal must
  // not end it half-way through its stop. Such a signal waits, unhandled, and
  // goes with the process.
  void keep_blocked() {
    unblock_on_stop_ = false;
    unblock_interrupt_ = false;
    unblock_hang_up_ = false;
  }

  TermSignalWatch(const TermSignalWatch&) = delete;
  TermSignalWatch& operator=(const TermSignalWatch&) = delete;

 private:
  struct State;

  std::shared_ptr<State> state_;  // shared with the watch's thread
  std::thread thread_;
  std::thread::id owner_;
  bool unblock_on_stop_ = false;    // SIGTERM, blocked by the constructor
  bool unblock_interrupt_ = false;  // SIGINT, likewise
  bool unblock_hang_up_ = false;    // SIGHUP, likewise
  std::chrono::milliseconds stop_wait_;
};

}  // namespace Vantrel::Platform
