#pragma once
// Start-up helpers shared by the programs' mains and their settings code: the
// crash reporter, SIGTERM handling and settings in the running program's user
// defaults. Its settings domain is the identifier its bundle's Info.json
// names, or, for a program run without one (copied onto the PATH, say), the
// one it declared with set_own_defaults_domain(); with neither, settings read
// as their defaults and nothing is stored.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/signals/TermSignalWatch.h"

namespace Vantrel {

class LaunchUtils {
 public:
  LaunchUtils() = delete;

  // The running program's own settings domain (the identifier its Info.json
  // names), used when its bundle names none: one program's settings never go
  // into another's file. Called by the program's main before any setting is
  // read. REQUIRES: `identifier` lives as long as the program (a literal).
  static void set_own_defaults_domain(const char* identifier);

  // First call only: registers "NSApplicationCrashOnExceptions" = 1 in the
  // registration domain (not stored) and starts the crash-reporting client
  // with the API key of the setting "crash_reporter_api_key" (40 hex digits;
  // without a valid key the client does nothing). Later calls do nothing.
  // Safe against concurrent first calls.
  static void start_crash_reporter();

  // Appends one line to the crash reporter's log: "<function> line <n> $ <text>".
  // May be called from any thread.
  static void crash_reporter_log(const char* text);

  // While the returned watch lives, every SIGTERM logs "Received TERM signal"
  // (INFO, "main") and calls `handler` on the watch's own thread; the process
  // is not ended by the signal. With Signals::kTermAndInterrupt a SIGINT
  // (Ctrl-C) does the same, logged "Received INT signal", unless the process
  // ignores SIGINT (see Platform::TermSignalWatch); with
  // Signals::kTermInterruptAndHangUp so does a SIGHUP, logged "Received HUP
  // signal", unless the process ignores SIGHUP. Destroying the watch stops
  // it (see Platform::TermSignalWatch, whose REQUIRES apply: made by the main
  // thread before any other thread is started, one at a time).
  // REQUIRES: `handler` is not empty (throws std::invalid_argument otherwise).
  [[nodiscard]] static std::unique_ptr<Platform::TermSignalWatch> handle_term_signal(
      std::function<void()> handler,
      Platform::TermSignalWatch::Signals which = Platform::TermSignalWatch::Signals::kTerm);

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
