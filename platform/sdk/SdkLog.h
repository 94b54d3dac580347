#pragma once
// Where the SDK's log lines go. The SDK sits below the application's logging,
// so the application hands it a sink at start-up; until one is set (and after
// setSdkLogSink(nullptr)) lines are dropped.
//
// Thread safety: all functions may be called from any thread. A sink runs on
// the thread that logs, so it must be callable from any thread.
#include <string>
#include <string_view>

namespace Vantrel::Platform {

enum class SdkLogLevel { Info, Warning, Error, Fatal };

// Writes one line. Fatal: the process aborts as soon as the call returns, so
// the sink writes the line, and every line before it, through first.
using SdkLogSink = void (*)(SdkLogLevel level, std::string_view category, const std::string& text);

// Makes `sink` (nullptr: none) the one every later line goes to.
void setSdkLogSink(SdkLogSink sink);

// Hands one line to the sink set (none: dropped).
void sdkLog(SdkLogLevel level, std::string_view category, const std::string& text);

}  // namespace Vantrel::Platform
