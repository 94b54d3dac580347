#pragma once
// Joins the threads that their owners let go of without waiting for them, and
// holds the process's exit until they have ended. Once main returns (or exit()
// is called), exit goes on only after every thread handed over has ended and
// been joined and what was handed with it has been destroyed: no such thread
// still runs our code, or a library's, while exit tears down what they use.
//
// A thread is handed over once it will end by itself: its owner has let go
// and it waits for nothing that may never come. Until then, an exit hold
// taken when the owner lets go makes exit wait for it as well. A thread whose
// owner still holds it at exit is not waited for.
//
// The exit wait runs from handlers registered with std::atexit: one when the
// joiner is first used, and one more at each call of order_exit_wait().
// Handlers run in the reverse order of registration, so the wait comes before
// the exit cleanups registered earlier (a library's own, made by its
// initialisation). It is skipped on the joiner's thread and on a thread
// handed over and not yet joined, which would wait for itself.
//
// Thread-safe: every function may be called from any thread, a handed one too.
#include <memory>
#include <thread>

namespace Vantrel::ThreadJoiner {

// The joiner's thread joins `thread` (once it has ended; right away when it
// is not joinable), then destroys `keep` (when this holds its last
// reference). `thread` may be the calling thread. Never throws: when no
// joining thread can be started, the entry waits for a later call, or for
// the exit wait, which joins it then.
void hand_over(std::thread thread, std::shared_ptr<const void> keep = nullptr) noexcept;

// Until the hold returned goes, the exit wait waits too. For a thread whose
// owner has let go and that still finishes its work before it is handed
// over: handed over with the thread (in `keep`), the hold goes after the
// join. Never throws; null (no hold) when there is no memory for one.
std::shared_ptr<const void> hold_exit() noexcept;

// Registers the exit wait once more, now: it then comes before the exit
// cleanups registered so far. For a library whose threads are handed over:
// call it once, after initialising what the threads use.
void order_exit_wait();

// Threads handed over and not yet joined (with `keep` not yet destroyed),
// plus exit holds that have not gone.
std::size_t pending();

}  // namespace Vantrel::ThreadJoiner
