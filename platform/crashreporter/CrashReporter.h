#pragma once
// Our crash-reporting client. Started once per process with an API key of 40
// hexadecimal digits; without a valid key it does nothing at all. Once
// started it keeps the most recent log lines handed to it and, on a fatal
// signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), writes a report with the
// signal number and those lines to "crash-<unix time>-<pid>.log" (mode 0600)
// in its report folder, then lets the signal end the process as before.
// The key itself is never written anywhere.
//
// All functions may be called from any thread.
#include <string>
#include <vector>

namespace Vantrel::Platform::CrashReporter {

// How many recent lines are kept, and the longest kept line in bytes.
constexpr size_t kRecentLines = 256;
constexpr size_t kMaxLineBytes = 1023;

// Whether `key` is 40 hexadecimal digits.
bool valid_api_key(const std::string& key);

// First successful call only: starts the client. Returns false (and does
// nothing) for an invalid key, an empty folder, or when already started.
bool start(const std::string& api_key, const std::string& report_folder);
bool started();

// Keeps `line` (cut at kMaxLineBytes) among the recent lines; nothing before start.
void log(const std::string& line);

// The kept lines, oldest first.
std::vector<std::string> recent_lines();

}  // namespace Vantrel::Platform::CrashReporter
