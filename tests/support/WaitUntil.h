#pragma once
// Waiting on a condition with a deadline, in place of sleeps in tests.
#include <chrono>
#include <functional>
#include <thread>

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

}  // namespace VantrelTest
