#pragma once
// The agent's logging vocabulary: levels, category names and the log calls.
// Every log call filters on the calling thread and hands a passing entry to the
// process-wide Log::System, which writes on a thread of its own. With no logging
// system installed every call returns at once.
//
// All functions may be called from any thread. Log::System itself, and the
// calls that install and take out the process-wide instance, are in LogSystem.h.
#include <cstddef>
#include <string>
#include <string_view>

namespace Log {

enum Level : int {
  Unknown = 0,
  DebugExtra = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
  Fatal = 6,
};

// Display name of a level ("UNKNOWN" ... "FATAL"). REQUIRES: 0 <= level <= 6.
const char* c_str(Level level);

// Categories, compared by text only. Constants: nothing runs at start-up.
inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kSegmentLibrary = "segmentLibrary";
inline constexpr std::string_view kPlatformClient = "platformClient";
inline constexpr std::string_view kSession = "session";
inline constexpr std::string_view kFldrScan = "FldrScan";
inline constexpr std::string_view kCurlXferInfo = "CurlXferInfo";
inline constexpr std::string_view kCurlOutput = "CurlOutput";
inline constexpr std::string_view kLoadVolumes = "LoadVolumes";
inline constexpr std::string_view kHTTPRequests = "HTTPRequests";
inline constexpr std::string_view kConfig = "Config";
inline constexpr std::string_view kDirWatcherWindows = "DirWatcherWindows";
inline constexpr std::string_view kCollect = "Collect";
inline constexpr std::string_view kTransfers = "Transfers";
inline constexpr std::string_view kQuvSession = "Quv_Session";
inline constexpr std::string_view kQuvClient = "Quv_Client";
inline constexpr std::string_view kSyncData = "SyncData";
inline constexpr std::string_view kLogin = "Login";

// printf-style; the text is cut at 2,047 characters.
void log_printf(const Level& level, std::string_view category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A ready text, logged whole.
void log_message(const Level& level, std::string_view category, const std::string& text);
// Whether an entry of this level and category would be written.
bool is_enabled(const Level& level, std::string_view category);

// Text a client supplied, as it goes into a log line: at most `max_bytes`
// (cut at a character boundary) followed by "...(<n> bytes)" when longer, so
// a client cannot make every line it causes long.
inline constexpr std::size_t kClientTextBytes = 64;
std::string clip(std::string_view text, std::size_t max_bytes = kClientTextBytes);

}  // namespace Log
