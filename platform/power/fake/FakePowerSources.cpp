/*
 * Hands out a settable power snapshot under one mutex and counts each copy_info() call, also those
 * that return nullopt.
 */
#include "platform/power/fake/FakePowerSources.h"

namespace Vantrel::Platform {

std::optional<PowerSourceInfo> FakePowerSources::copy_info() const {
  MutexLock lock(mutex_);
  ++reads_;
  return info_;
}

void FakePowerSources::set_info(std::optional<PowerSourceInfo> info) {
  MutexLock lock(mutex_);
  info_ = std::move(info);
}

int FakePowerSources::reads() const {
  MutexLock lock(mutex_);
  return reads_;
}

}  // namespace Vantrel::Platform
