#pragma once
// Holds the system back from idle sleep. Each acquire takes a hold of its
// own; the system may idle-sleep again once every hold is released. A hold
// belongs to the process, not to the thread that took it.
//
// Thread safety: all methods may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vantrel::Platform {

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;

  // Takes a hold named `reason` (unnamed when empty) and returns its id, or 0
  // when the system refuses or has no such service. The reason is passed as
  // data, never interpreted. Never throws.
  virtual uint32_t acquire(const std::optional<std::string>& reason) = 0;
  // Releases the hold; unknown ids and 0 are ignored.
  virtual void release(uint32_t id) = 0;
};

}  // namespace Vantrel::Platform
