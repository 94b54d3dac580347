#pragma once
// SIGTERM as an ordinary call: the signal is blocked and a waiter thread of
// its own takes each one with sigwait() and calls the handler there, so the
// process is not ended by it and the handler may do anything a thread may.
//
// REQUIRES: set_term_signal_handler() (or block_term_signal()) runs in the
// main thread before any other thread is started. The signal is blocked in
// the calling thread and every thread started afterwards inherits that; a
// thread that existed earlier and does not block it could still receive the
// signal and end the process.
//
// All functions may be called from any thread.
#include <functional>

namespace Vantrel::Platform {

// Blocks SIGTERM in the calling thread.
void block_term_signal();

// Each SIGTERM from now on calls `handler` once, on the waiter thread, one at
// a time. Later calls replace the handler. REQUIRES: `handler` is not empty.
void set_term_signal_handler(std::function<void()> handler);

}  // namespace Vantrel::Platform
