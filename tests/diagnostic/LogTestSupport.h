#pragma once
// Helpers for the logging tests: a settable clock pair and a line collector.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/diagnostic/LogSystem.h"

namespace LogTest {

// 2026-01-05 09:03:06.533 UTC.
inline std::chrono::system_clock::time_point base_time() {
  using namespace std::chrono;
  return sys_days{year{2026} / January / 5} + hours{9} + minutes{3} + seconds{6} + milliseconds{533};
}

class Clocks {
 public:
  void set_utc(std::chrono::system_clock::time_point t) { utc_.store(t.time_since_epoch().count()); }
  void set_steady(std::chrono::nanoseconds since_zero) { steady_.store(since_zero.count()); }

  // Options reading these clocks; no echo unless asked for.
  Log::SystemOptions options() {
    Log::SystemOptions options;
    options.utc_clock = [this] {
      return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(utc_.load()));
    };
    options.steady_clock = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_.load()));
    };
    options.echo = false;
    return options;
  }

 private:
  std::atomic<std::chrono::system_clock::rep> utc_{base_time().time_since_epoch().count()};
  std::atomic<std::chrono::nanoseconds::rep> steady_{0};
};

// Collects the lines handed to a line callback (on the worker thread).
class Lines {
 public:
  Log::System::LineCallback callback() {
    return [this](const char* line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The message parts (after the prefix) of the collected lines.
  std::vector<std::string> texts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The message of a written line: what follows "] " + level name + two blanks.
inline std::string text_after_prefix(const std::string& line) {
  const size_t close = line.find("] ");
  if (close == std::string::npos) return line;
  const size_t gap = line.find("  ", close + 2);
  if (gap == std::string::npos) return line;
  return line.substr(gap + 2);
}

inline std::vector<std::string> Lines::texts() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) out.push_back(text_after_prefix(line));
  return out;
}

}  // namespace LogTest
