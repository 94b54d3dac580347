#include "platform/threadpriority/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace Vantrel::Platform {

namespace {
// From linux/ioprio.h, which older C libraries do not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;

int error_or_zero(long result) { return result == -1 ? errno : 0; }
}  // namespace

int low_io_priority() { return (kIoprioClassBestEffort << kIoprioClassShift) | 7; }

uint32_t current_thread_id() { return static_cast<uint32_t>(::gettid()); }

int get_thread_cpu_nice(int* value) {
  // -1 is a valid nice value: only errno tells a failure apart.
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) return errno;
  *value = nice;
  return 0;
}

int set_thread_cpu_nice(int value) {
  return error_or_zero(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), value));
}

int get_thread_cpu_nice_floor(int* value) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0) return errno;
  // The limit is 20 - the most favoured nice value allowed.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40) {
    *value = -20;
  } else {
    *value = 20 - static_cast<int>(limit.rlim_cur);
  }
  return 0;
}

int get_thread_io_priority(int* value) {
  long result = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, ::gettid());
  if (result == -1) return errno;
  *value = static_cast<int>(result);
  return 0;
}

int set_thread_io_priority(int value) {
  return error_or_zero(::syscall(SYS_ioprio_set, kIoprioWhoProcess, ::gettid(), value));
}

int get_thread_scheduling_band(int* value) {
  int policy = ::sched_getscheduler(::gettid());
  if (policy == -1) return errno;
  *value = policy;
  return 0;
}

int enter_thread_background_band() {
  int policy = ::sched_getscheduler(::gettid());
  if (policy == -1) return errno;
  // A real-time thread would lose its priority, which the band value cannot carry.
  if (policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_DEADLINE) return EINVAL;
  sched_param param{};
  return error_or_zero(::sched_setscheduler(::gettid(), SCHED_IDLE, &param));
}

int set_thread_scheduling_band(int value) {
  sched_param param{};
  return error_or_zero(::sched_setscheduler(::gettid(), value, &param));
}

}  // namespace Vantrel::Platform
