#pragma once
// The calling thread's CPU and disk I/O priorities, read and set one thread at
// a time. Every call acts on the calling thread only and never on the process.
// Results are 0 on success or the system's error number; nothing throws.
//
// Thread safety: every function may be called from any thread.
#include <cstdint>

namespace Vantrel::Platform {

// The kernel's id of the calling thread (as process listings show it).
uint32_t current_thread_id();

// CPU: the thread's nice value (-20 most favoured .. 19 least). Lowering the
// niceness again (going back towards -20) needs the right to raise priority,
// so a restore may be refused with EPERM or EACCES.
inline constexpr int kLowestCpuNice = 19;
int get_thread_cpu_nice(int* value);
int set_thread_cpu_nice(int value);
// The most favoured nice value the thread may go back to without the right to
// raise priority (its limit on niceness; -20 when unlimited, 20 when it may
// not go back at all). A thread with that right may go further.
int get_thread_cpu_nice_floor(int* value);

// Disk I/O: an opaque value that set_thread_io_priority() accepts back
// unchanged. low_io_priority() is a value that lets the thread's reads and writes wait behind
// everyone else's without starving them outright (lowest best-effort level).
int get_thread_io_priority(int* value);
int set_thread_io_priority(int value);
int low_io_priority();

// Background band: the thread runs only when nothing else wants the CPU.
// get returns the thread's scheduling policy as an opaque value for set. A
// thread under a real-time policy cannot be put there (EINVAL, nothing changed).
int get_thread_scheduling_band(int* value);
int enter_thread_background_band();
int set_thread_scheduling_band(int value);

}  // namespace Vantrel::Platform
