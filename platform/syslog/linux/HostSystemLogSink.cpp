/*
 * Sends each text to the system log and, if asked, to standard error; the factory opens the log
 * before the sink exists.
 */
#include "platform/syslog/linux/HostSystemLogSink.h"

#include <cstdio>

#include "platform/syslog/SystemLog.h"

namespace Vantrel::Platform {

namespace {

constexpr int kNoticeLevel = 5;

class HostSystemLogSink : public SystemLogSink {
 public:
  explicit HostSystemLogSink(bool also_stderr) : also_stderr_(also_stderr) {}

  void log(const std::string& text) override {
    system_log(kNoticeLevel, text);
    // Passing the text as an argument, not as the format, prints its percent signs literally.
    if (also_stderr_) std::fprintf(stderr, "%s\n", text.c_str());
  }

 private:
  bool also_stderr_;
};

}  // namespace

std::shared_ptr<SystemLogSink> make_host_system_log_sink(const std::string& identity, bool also_stderr) {
  system_log_open(identity);
  return std::make_shared<HostSystemLogSink>(also_stderr);
}

}  // namespace Vantrel::Platform
