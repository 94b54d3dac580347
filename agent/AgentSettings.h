#pragma once
// The agent's settings: every key, its default and the values it takes, in
// one place. The engine reads them once when it starts (each default is
// stored when the key is absent, so a user finds the key in the settings
// file); only "session_timeout_seconds" is read for every new session
// instead, so that a change takes effect without a restart.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantrel {

struct AgentSettings {
  // Idle time after which an acceptor closes, taken as a signed 32-bit number
  // of seconds; zero or less: never.
  static constexpr const char* kProcessTimeoutKey = "process_timeout_seconds";
  static constexpr std::int64_t kDefaultProcessTimeoutSeconds = 120;
  // Time without a get_notifications before a session ends, taken as a
  // signed 32-bit number of seconds; zero or less: never. Read per session.
  static constexpr const char* kSessionTimeoutKey = "session_timeout_seconds";
  static constexpr std::int64_t kDefaultSessionTimeoutSeconds = 90;
  // Live sessions of all users together; below 1: the default. A signed-in
  // session holds a few descriptors (libcurl's socket pair and its
  // connections): the default keeps them inside the usual limit of 1024.
  static constexpr const char* kMaxSessionsKey = "max_sessions";
  static constexpr std::int64_t kDefaultMaxSessions = 256;
  // Byte limit that every segment cache shares; below 0: the default. Also
  // written by "set_prefs".
  static constexpr const char* kSegmentCacheBytesKey = "segment_cache_bytes";
  static constexpr std::int64_t kDefaultSegmentCacheBytes = 3000000000LL;
  // Largest segment one download may bring; 0 or less: the default.
  static constexpr const char* kMaxSegmentBytesKey = "segment_max_bytes";
  static constexpr std::int64_t kDefaultMaxSegmentBytes = 64LL * 1024 * 1024;
  // Time one segment download may take; 0 or less: the default; more than
  // milliseconds can count: the longest deadline.
  static constexpr const char* kDownloadTimeoutKey = "segment_download_timeout_seconds";
  static constexpr std::int64_t kDefaultDownloadTimeoutSeconds = 600;
  // Environment host "auth" signs in to when the request names none; a value
  // that is not a non-empty string: the default.
  static constexpr const char* kDefaultEnvironmentKey = "default_environment";
  static constexpr const char* kBuiltInEnvironment = "vantrel.com";

  std::chrono::seconds process_timeout{kDefaultProcessTimeoutSeconds};
  std::size_t max_sessions = kDefaultMaxSessions;
  std::uint64_t segment_cache_bytes = kDefaultSegmentCacheBytes;
  std::uint64_t max_segment_bytes = kDefaultMaxSegmentBytes;
  std::chrono::milliseconds download_timeout = std::chrono::seconds(kDefaultDownloadTimeoutSeconds);
  std::string default_environment = kBuiltInEnvironment;

  // Every setting above but the session timeout, from the user defaults.
  // May be called from any thread.
  static AgentSettings read();
  // "session_timeout_seconds" as it is now. May be called from any thread.
  static std::chrono::seconds read_session_timeout();
};

}  // namespace Vantrel
