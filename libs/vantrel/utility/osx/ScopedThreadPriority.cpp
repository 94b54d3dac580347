#include "vantrel/utility/osx/ScopedThreadPriority.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/threadpriority/ThreadPriority.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel::Thread {

namespace {
void check(int error, const char* text) {
  if (error != 0) throw std::runtime_error(text + std::to_string(error));
}
}  // namespace

int32_t LowCPUPriority::enter() {
  int saved = 0;
  check(Platform::get_thread_cpu_nice(&saved), "Unable to retreive thread priority with error: ");
  check(Platform::set_thread_cpu_nice(Platform::kLowestCpuNice), "Failed to enter low priority with error: ");
  return saved;
}

void LowCPUPriority::leave(int32_t saved) {
  check(Platform::set_thread_cpu_nice(saved), "Failed to leave low priority with error: ");
}

int32_t LowIOPriority::enter() {
  int saved = 0;
  check(Platform::get_thread_io_priority(&saved), "Unable to retreive thread IO priority with error: ");
  check(Platform::set_thread_io_priority(Platform::low_io_priority()), "Unable to set IO priority with error: ");
  return saved;
}

void LowIOPriority::leave(int32_t saved) {
  check(Platform::set_thread_io_priority(saved), "Unable to revert IO priority with error: ");
}

int32_t BackgroundPriority::enter() {
  int saved = 0;
  check(Platform::get_thread_scheduling_band(&saved), "Unable to retreive thread priority with error: ");
  check(Platform::enter_thread_background_band(), "Failed to enter background mode with error: ");
  return saved;
}

void BackgroundPriority::leave(int32_t saved) {
  check(Platform::set_thread_scheduling_band(saved), "Failed to leave background mode with error: ");
}

namespace detail {

void left_on_foreign_thread() {
  std::fputs("Attempted to leave background mode on a thread that didn't enter it\n", stdout);
  std::fflush(stdout);
  std::exit(-1);
}

void report_leave_failure(const char* what) noexcept {
  try {
    Log::log_printf(Log::Warn, Log::kMain, "Thread priority not restored: %s", what);
  } catch (...) {
  }
}

}  // namespace detail

uint32_t GetCurrentMachThread() { return Platform::current_thread_id(); }

}  // namespace Vantrel::Thread
