#pragma once
// Start-up helpers shared by the agent's main and its settings code: the crash
// reporter, SIGTERM handling and integer settings in the agent's user defaults.
#include <cstdint>
#include <functional>
#include <string>

namespace Vantrel {

// Setting: byte limit of the segment cache.
inline const std::string kSegmentCacheBytesKey = "segment_cache_bytes";

class LaunchUtils {
 public:
  LaunchUtils() = delete;

  // First call only: registers "NSApplicationCrashOnExceptions" = 1 in the
  // registration domain (not stored) and starts the crash-reporting client
  // with the API key of the setting "crash_reporter_api_key" (40 hex digits;
  // without a valid key the client does nothing). Later calls do nothing.
  // Safe against concurrent first calls.
  static void start_crash_reporter();

  // Appends one line to the crash reporter's log: "<function> line <n> $ <text>".
  // May be called from any thread.
  static void crash_reporter_log(const char* text);

  // Makes every SIGTERM log "Received TERM signal" (INFO, "main") and call
  // `handler` on a thread of its own; the process is not ended by the signal.
  // REQUIRES: `handler` is not empty (throws std::invalid_argument otherwise).
  // REQUIRES: called from the main thread before any other thread is started:
  // SIGTERM is blocked in the calling thread, and threads started later
  // inherit that; a thread started earlier could still receive the signal and
  // end the process. Later calls replace the handler.
  static void handle_term_signal(const std::function<void()>& handler);

  // The setting's value; when the key has no value, stores `default_value`
  // under it and returns it. A stored number is truncated to an integer, a
  // string gives its leading integer (0 when it has none), anything else 0.
  // May be called from any thread; concurrent first reads store one value.
  static int64_t get_integer_default(const std::string& key, int64_t default_value);

  // Stores `value` under `key`; false (and an ERROR line) when it could not
  // be stored. No settings location at all counts as stored. May be called
  // from any thread.
  static bool set_integer_default(const std::string& key, int64_t value);

  // The setting's text; when the key has no value, stores `default_value`
  // under it and returns it. A stored value that is not a non-empty string
  // gives `default_value`. May be called from any thread.
  static std::string get_string_default(const std::string& key, const std::string& default_value);
};

}  // namespace Vantrel
