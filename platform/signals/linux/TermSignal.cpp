/*
 * Turns SIGTERM into a plain function call: setting a handler blocks the signal, stores the
 * handler under a mutex and, the first time, starts a detached thread that loops in sigwait().
 */
#include "platform/signals/TermSignal.h"

#include <pthread.h>
#include <signal.h>

#include <memory>
#include <mutex>
#include <thread>

namespace Vantrel::Platform {
namespace {

std::mutex g_mutex;  // guards g_handler and g_started; a leaf lock
std::shared_ptr<const std::function<void()>> g_handler;
bool g_started = false;

void wait_for_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0 || signal != SIGTERM) continue;
    std::shared_ptr<const std::function<void()>> handler;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // The copied pointer keeps this handler alive through its call, made unlocked, so a handler
      // may itself install another without deadlock.
      handler = g_handler;
    }
    if (handler && *handler) (*handler)();
  }
}

}  // namespace

void block_term_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void set_term_signal_handler(std::function<void()> handler) {
  block_term_signal();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler = std::make_shared<const std::function<void()>>(std::move(handler));
  if (!g_started) {
    // Lives for the rest of the process, like the signal disposition itself.
    std::thread(wait_for_signals).detach();
    // Set only once the thread exists: if starting it throws, the next call tries again.
    g_started = true;
  }
}

}  // namespace Vantrel::Platform
