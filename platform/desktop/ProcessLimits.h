#pragma once
// The process's open-file limit. Any thread.
#include <cstdint>
#include <memory>
#include <optional>

namespace Vantrel::Platform {

struct FileLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;
};

class ProcessLimits {
 public:
  virtual ~ProcessLimits() = default;
  virtual std::optional<FileLimit> openFileLimit() = 0;
  // 0 on success, else the system's error number.
  virtual int setOpenFileLimit(FileLimit limit) = 0;
};

}  // namespace Vantrel::Platform
