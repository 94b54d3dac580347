#pragma once
// The agent's logging vocabulary: levels, category names and the log calls.
// Every log call filters on the calling thread and hands a passing entry to the
// process-wide Log::System, which writes on a thread of its own. With no logging
// system installed every call returns at once.
//
// All functions may be called from any thread. Log::System itself, and the
// calls that install and take out the process-wide instance, are in LogSystem.h.
#include <string>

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

// Categories, compared by text only.
const std::string kMain = "main";
const std::string kSegmentLibrary = "segmentLibrary";
const std::string kPlatformClient = "platformClient";
const std::string kSession = "session";
const std::string kFldrScan = "FldrScan";
const std::string kCurlXferInfo = "CurlXferInfo";
const std::string kCurlOutput = "CurlOutput";
const std::string kLoadVolumes = "LoadVolumes";
const std::string kHTTPRequests = "HTTPRequests";
const std::string kConfig = "Config";
const std::string kDirWatcherWindows = "DirWatcherWindows";
const std::string kCollect = "Collect";
const std::string kTransfers = "Transfers";
const std::string kQuvSession = "Quv_Session";
const std::string kQuvClient = "Quv_Client";
const std::string kSyncData = "SyncData";
const std::string kLogin = "Login";

// printf-style; the text is cut at 2,047 characters.
void log_printf(const Level& level, const std::string& category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A ready text, logged whole.
void log_message(const Level& level, const std::string& category, const std::string& text);
// Whether an entry of this level and category would be written.
bool is_enabled(const Level& level, const std::string& category);

}  // namespace Log
