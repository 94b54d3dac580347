/*
 * Formats a printf-style message into a fixed stack buffer and passes it to the system log; text
 * beyond 1023 bytes is cut.
 */
#include "keldrin/HelperLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/syslog/SystemLog.h"

namespace Vantrel::Keldrin {

void helperLog(HelperLogLevel level, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  Platform::system_log(static_cast<int>(level), line);
}

}  // namespace Vantrel::Keldrin
