#pragma once
// Waiting on a condition with a deadline, in place of sleeps in tests.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <time.h>

namespace VantrelTest {

// Polls `condition` until it holds or `timeout` passes; returns its last value.
// The default only catches a hang, so it is long enough for a loaded machine.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// This thread's CPU time: a loaded machine's waits are not its work.
inline std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Runs `turn` (an event loop's pending work, say) until `done` holds or
// `timeout` passes, raising `longest` to the CPU time of this thread's
// longest turn; returns `done`'s last value.
inline bool turn_until(const std::function<void()>& turn, const std::function<bool()>& done,
                       std::chrono::nanoseconds& longest, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        const auto start = thread_cpu_time();
        turn();
        longest = std::max(longest, thread_cpu_time() - start);
        return done();
      },
      timeout);
}

}  // namespace VantrelTest
