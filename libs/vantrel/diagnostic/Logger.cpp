// Placeholder until the logging system lands: no system is installed, so every
// call is filtered out.
#include "vantrel/diagnostic/Logger.h"

#include <cassert>

namespace Log {

const char* c_str(Level level) {
  static const char* const names[] = {"UNKNOWN", "DEBUG-EXTRA", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  assert(level >= 0 && level <= 6 && "c_str: level outside Logger.h's table");
  return names[level];
}

void log_printf(const Level&, const std::string&, const char*, ...) {}
void log_message(const Level&, const std::string&, const std::string&) {}
bool is_enabled(const Level&, const std::string&) { return false; }

}  // namespace Log
