#pragma once
// The helper's log: one line to the system log per call. May be called from
// any thread.
namespace Vantrel::Keldrin {

// Syslog priorities.
enum class HelperLogLevel : int {
  kError = 3,
  kWarning = 4,
  kNotice = 5,
};

void helperLog(HelperLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Vantrel::Keldrin
