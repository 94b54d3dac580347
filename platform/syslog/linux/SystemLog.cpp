#include <syslog.h>

#include <mutex>

#include "platform/syslog/SystemLog.h"

namespace Vantrel::Platform {

void system_log_open(const std::string& identity) {
  // openlog keeps the pointer: the text must outlive every later call.
  // It is allocated once and never freed, so nothing runs at exit.
  static std::once_flag once;
  std::call_once(once, [&] {
    auto* kept = new std::string(identity);
    ::openlog(kept->c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
  });
}

void system_log(int level, const std::string& line) {
  int priority = level <= 3 ? LOG_ERR : level == 4 ? LOG_WARNING : LOG_NOTICE;
  ::syslog(priority, "%s", line.c_str());
}

}  // namespace Vantrel::Platform
