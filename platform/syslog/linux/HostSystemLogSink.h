#pragma once
// The host's system log as a sink: each text at notice level through
// system_log().
#include <memory>
#include <string>

#include "platform/syslog/SystemLogSink.h"

namespace Vantrel::Platform {

// Opens the log under `identity` (the program's name; the first identity a
// process opens the log with stays); with `also_stderr` every text is copied
// to standard error as well, one line each.
std::shared_ptr<SystemLogSink> make_host_system_log_sink(const std::string& identity, bool also_stderr);

}  // namespace Vantrel::Platform
