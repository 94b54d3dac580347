#pragma once
// Lowers the calling thread's CPU or disk I/O priority for as long as a scope
// object lives, and puts back what it found when the scope ends. Scopes nest:
// ended in reverse order of creation they leave the thread as it was.
//
// A policy is a type with two static operations: enter() lowers the calling
// thread's priority and returns the previous value; leave(saved) puts it
// back. Both throw std::runtime_error with the policy's text and the error
// number.
//
// Going back up needs the right to raise priority (root, or a limit on
// niceness that allows it). Without it leave() restores as much as the thread
// may (the most favoured nice value its limit allows) and throws
// PriorityNotRestored; a scope logs the first such refusal of each policy
// once, at WARN, and carries on.
//
// Thread safety: a scope acts on the thread that created it only and must be
// destroyed on that thread; destroying it elsewhere prints "Attempted to leave
// background mode on a thread that didn't enter it" and ends the process with
// status 255, since restoring from another thread would change the wrong one.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace Vantrel::Thread {

// leave() was refused for want of the right to raise priority; what could be
// restored has been.
class PriorityNotRestored : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// CPU: the lowest scheduling weight (nice 19) for the thread.
struct LowCPUPriority {
  static int32_t enter();
  static void leave(int32_t saved);
};

// Disk I/O: the thread's reads and writes wait behind everyone else's.
struct LowIOPriority {
  static int32_t enter();
  static void leave(int32_t saved);
};

// The background band: the thread runs only when nothing else wants the CPU.
struct BackgroundPriority {
  static int32_t enter();
  static void leave(int32_t saved);
};

namespace detail {
// Ends the process as described above; never returns.
[[noreturn]] void left_on_foreign_thread();
// Records a failed restore.
void report_leave_failure(const char* what) noexcept;
// Records a restore refused for want of the right, the first time `reported`
// is found false.
void report_refused_once(std::atomic<bool>& reported, const char* what) noexcept;
}  // namespace detail

template <typename Policy>
class ScopedThreadPriority {
 public:
  // Throws the policy's enter() failure; then nothing is restored later.
  ScopedThreadPriority() : m_thread(pthread_self()), m_saved(Policy::enter()) {}

  // Never throws: a failed restore is logged and dropped.
  ~ScopedThreadPriority() {
    if (!pthread_equal(m_thread, pthread_self())) detail::left_on_foreign_thread();
    try {
      Policy::leave(m_saved);
    } catch (const PriorityNotRestored& e) {
      static std::atomic<bool> reported{false};  // one per policy
      detail::report_refused_once(reported, e.what());
    } catch (const std::exception& e) {
      detail::report_leave_failure(e.what());
    } catch (...) {
      detail::report_leave_failure("unknown failure");
    }
  }

  ScopedThreadPriority(const ScopedThreadPriority&) = delete;
  ScopedThreadPriority& operator=(const ScopedThreadPriority&) = delete;

 private:
  pthread_t m_thread;
  int32_t m_saved;
};

// The kernel's id of the calling thread.
uint32_t GetCurrentMachThread();

}  // namespace Vantrel::Thread
