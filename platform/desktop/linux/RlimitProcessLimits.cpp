/*
 * Reads and sets the process's own RLIMIT_NOFILE pair directly, keeping no state between calls; a
 * failed read gives nothing.
 */
#include "platform/desktop/linux/RlimitProcessLimits.h"

#include <sys/resource.h>

#include <cerrno>

namespace Vantrel::Platform {
namespace {

class RlimitProcessLimits : public ProcessLimits {
 public:
  std::optional<FileLimit> openFileLimit() override {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::nullopt;
    return FileLimit{rl.rlim_cur, rl.rlim_max};
  }
  int setOpenFileLimit(FileLimit limit) override {
    rlimit rl{static_cast<rlim_t>(limit.soft), static_cast<rlim_t>(limit.hard)};
    // Returns 0 on success, otherwise errno, read before another call can overwrite it.
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0 ? 0 : errno;
  }
};

}  // namespace

std::unique_ptr<ProcessLimits> makeProcessLimits() { return std::make_unique<RlimitProcessLimits>(); }

}  // namespace Vantrel::Platform
