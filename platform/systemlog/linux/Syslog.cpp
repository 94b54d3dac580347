#include <syslog.h>

#include "platform/systemlog/SystemLog.h"

namespace Vantrel::Platform {

namespace {

class Syslog : public SystemLog {
 public:
  Syslog(std::string identity, bool also_stderr) : identity_(std::move(identity)) {
    // openlog keeps the pointer: identity_ lives as long as this object.
    ::openlog(identity_.c_str(), LOG_PID | LOG_NDELAY | (also_stderr ? LOG_PERROR : 0), LOG_USER);
  }
  ~Syslog() override { ::closelog(); }

  void log(const std::string& text) override { ::syslog(LOG_NOTICE, "%s", text.c_str()); }

 private:
  std::string identity_;
};

}  // namespace

std::shared_ptr<SystemLog> system_log(const std::string& identity, bool also_stderr) {
  return std::make_shared<Syslog>(identity, also_stderr);
}

}  // namespace Vantrel::Platform
