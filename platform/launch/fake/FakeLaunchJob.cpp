#include "platform/launch/fake/FakeLaunchJob.h"

namespace Vantrel::Platform {

std::optional<LaunchCheckInReply> FakeLaunchJob::check_in(const std::string& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  return reply_;
}

std::vector<std::string> FakeLaunchJob::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

}  // namespace Vantrel::Platform
