/*
 * Implements the policies behind the scope template: each enter() reads the present value before
 * lowering it, and the scope hands that value back to leave(). When the right to go back up is
 * missing, the CPU and background policies first try to regain what the limit allows and then
 * throw PriorityNotRestored. The detail functions serve the scope's destructor when it runs on a
 * wrong thread or a restore fails.
 */
#include "vantrel/utility/osx/ScopedThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/threadpriority/ThreadPriority.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel::Thread {

namespace {
void check(int error, const char* text) {
  if (error != 0) throw std::runtime_error(text + std::to_string(error));
}

bool refused_for_want_of_right(int error) { return error == EPERM || error == EACCES; }

// The most favoured nice value the thread may still reach on its way back to
// `saved`; nullopt when it cannot be read.
std::optional<int> reachable_nice(int saved) {
  int floor = 0;
  if (Platform::get_thread_cpu_nice_floor(&floor) != 0) return std::nullopt;
  // Lower nice values are more favoured, so the larger of the two is the best allowed: saved 0
  // with floor 5 gives 5, saved 10 with floor 5 gives 10.
  return std::max(saved, floor);
}

[[noreturn]] void throw_refused(int error, const char* text) {
  throw PriorityNotRestored(text + std::to_string(error));
}
}  // namespace

int32_t LowCPUPriority::enter() {
  int saved = 0;
  check(Platform::get_thread_cpu_nice(&saved), "Unable to retreive thread priority with error: ");
  check(Platform::set_thread_cpu_nice(Platform::kLowestCpuNice), "Failed to enter low priority with error: ");
  return saved;
}

void LowCPUPriority::leave(int32_t saved) {
  constexpr const char* kText = "Failed to leave low priority with error: ";
  const int error = Platform::set_thread_cpu_nice(saved);
  // Success leaves here too, since check() returns quietly on 0.
  if (!refused_for_want_of_right(error)) return check(error, kText);
  // Back as far as the thread's limit on niceness allows.
  int now = 0;
  const std::optional<int> reachable = reachable_nice(saved);
  // Acts only when it improves matters: from 19 with 5 reachable the thread goes to 5, but one
  // already at 5 is left alone.
  if (reachable && Platform::get_thread_cpu_nice(&now) == 0 && *reachable < now) {
    Platform::set_thread_cpu_nice(*reachable);
  }
  throw_refused(error, kText);
}

int32_t LowIOPriority::enter() {
  int saved = 0;
  check(Platform::get_thread_io_priority(&saved), "Unable to retreive thread IO priority with error: ");
  check(Platform::set_thread_io_priority(Platform::low_io_priority()), "Unable to set IO priority with error: ");
  return saved;
}

void LowIOPriority::leave(int32_t saved) {
  // There is no partial step here: a refusal is thrown as a plain std::runtime_error.
  check(Platform::set_thread_io_priority(saved), "Unable to revert IO priority with error: ");
}

int32_t BackgroundPriority::enter() {
  int saved = 0;
  check(Platform::get_thread_scheduling_band(&saved), "Unable to retreive thread priority with error: ");
  check(Platform::enter_thread_background_band(), "Failed to enter background mode with error: ");
  return saved;
}

void BackgroundPriority::leave(int32_t saved) {
  constexpr const char* kText = "Failed to leave background mode with error: ";
  const int error = Platform::set_thread_scheduling_band(saved);
  if (!refused_for_want_of_right(error)) return check(error, kText);
  // The band may be left at a nice value the thread's limit allows: back to
  // the normal band at the most favoured such value rather than stay in it.
  int now = 0;
  int floor = 0;
  // The nice value is worsened before the band is left. With now 0 and floor 10 the thread goes to
  // 10 and then asks for the saved band; with now at or above the floor nothing is changed.
  if (Platform::get_thread_cpu_nice(&now) == 0 && Platform::get_thread_cpu_nice_floor(&floor) == 0 &&
      floor <= Platform::kLowestCpuNice && now < floor && Platform::set_thread_cpu_nice(floor) == 0) {
    Platform::set_thread_scheduling_band(saved);
  }
  throw_refused(error, kText);
}

namespace detail {

void left_on_foreign_thread() {
  std::fputs("Attempted to leave background mode on a thread that didn't enter it\n", stdout);
  std::fflush(stdout);
  std::exit(-1);
}

void report_refused_once(std::atomic<bool>& reported, const char* what) noexcept {
  // The exchange claims the report atomically, so among threads refused at the same moment one
  // logs.
  if (reported.exchange(true)) return;
  try {
    Log::log_printf(Log::Warn, Log::kMain,
                    "Thread priority not fully restored (the right to raise priority is missing): %s", what);
  } catch (...) {
  }
}

void report_leave_failure(const char* what) noexcept {
  // This runs inside a destructor, so an exception from the logger is swallowed; leaving a
  // noexcept function, it would end the process.
  try {
    Log::log_printf(Log::Warn, Log::kMain, "Thread priority not restored: %s", what);
  } catch (...) {
  }
}

}  // namespace detail

uint32_t GetCurrentMachThread() { return Platform::current_thread_id(); }

}  // namespace Vantrel::Thread
