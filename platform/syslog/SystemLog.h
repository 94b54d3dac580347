#pragma once
// The system log (one line per call), for programs that have no log file of
// their own. May be called from any thread.
#include <string>

namespace Vantrel::Platform {

// Levels as the helper numbers them: 3 error, 4 warning, 5 notice.
void system_log_open(const std::string& identity);
void system_log(int level, const std::string& line);

}  // namespace Vantrel::Platform
