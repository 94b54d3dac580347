#include "platform/power/fake/FakePowerSources.h"

namespace Vantrel::Platform {

std::optional<PowerSourceInfo> FakePowerSources::copy_info() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  return info_;
}

void FakePowerSources::set_info(std::optional<PowerSourceInfo> info) {
  std::lock_guard<std::mutex> lock(mutex_);
  info_ = std::move(info);
}

int FakePowerSources::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

}  // namespace Vantrel::Platform
