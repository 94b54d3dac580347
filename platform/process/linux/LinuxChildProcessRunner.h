#pragma once
// Child processes started with posix_spawn, their output read through a pipe
// and the whole process group killed at the time limit.
#include <memory>

#include "platform/process/ChildProcess.h"

namespace Vantrel::Platform {

std::shared_ptr<ChildProcessRunner> make_linux_child_process_runner();

}  // namespace Vantrel::Platform
