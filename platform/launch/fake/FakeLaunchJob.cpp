/*
 * Each request is recorded before the fixed reply is returned, whatever it asks, so failed
 * check-ins show up too.
 */
#include "platform/launch/fake/FakeLaunchJob.h"

namespace Vantrel::Platform {

std::optional<LaunchCheckInReply> FakeLaunchJob::check_in(const std::string& request) {
  MutexLock lock(mutex_);
  requests_.push_back(request);
  return reply_;
}

std::vector<std::string> FakeLaunchJob::requests() const {
  MutexLock lock(mutex_);
  return requests_;
}

}  // namespace Vantrel::Platform
