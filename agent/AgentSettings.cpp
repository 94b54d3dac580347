#include "agent/AgentSettings.h"

#include "vantrel/utility/osx/LaunchUtils.h"

namespace Vantrel {

namespace {

// A stored value at or below `floor` counts as the default.
std::int64_t above(const char* key, std::int64_t fallback, std::int64_t floor) {
  const std::int64_t stored = LaunchUtils::get_integer_default(key, fallback);
  return stored > floor ? stored : fallback;
}

// Signed 32-bit seconds, as the timeouts have always been taken.
std::chrono::seconds seconds32(const char* key, std::int64_t fallback) {
  return std::chrono::seconds(static_cast<std::int32_t>(LaunchUtils::get_integer_default(key, fallback)));
}

}  // namespace

AgentSettings AgentSettings::read() {
  AgentSettings settings;
  settings.process_timeout = seconds32(kProcessTimeoutKey, kDefaultProcessTimeoutSeconds);
  settings.max_sessions = static_cast<std::size_t>(above(kMaxSessionsKey, kDefaultMaxSessions, 0));
  settings.segment_cache_bytes = static_cast<std::uint64_t>(above(kSegmentCacheBytesKey, kDefaultSegmentCacheBytes, -1));
  settings.max_segment_bytes = static_cast<std::uint64_t>(above(kMaxSegmentBytesKey, kDefaultMaxSegmentBytes, 0));
  // Seconds beyond what milliseconds can count (a setting meant as "never")
  // are the longest deadline rather than an overflow.
  const auto seconds = static_cast<std::uint64_t>(above(kDownloadTimeoutKey, kDefaultDownloadTimeoutSeconds, 0));
  constexpr auto kLongestSeconds = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
  settings.download_timeout =
      seconds >= kLongestSeconds ? std::chrono::milliseconds::max() : std::chrono::seconds(seconds);
  settings.default_environment = LaunchUtils::get_string_default(kDefaultEnvironmentKey, kBuiltInEnvironment);
  return settings;
}

std::chrono::seconds AgentSettings::read_session_timeout() {
  return seconds32(kSessionTimeoutKey, kDefaultSessionTimeoutSeconds);
}

}  // namespace Vantrel
