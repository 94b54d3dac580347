#pragma once
// A service manager for tests: answers every check-in with a reply the test
// sets, and records the requests it was sent.
#include <optional>
#include <string>
#include <vector>

#include "platform/launch/LaunchJob.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakeLaunchJob : public LaunchJob {
 public:
  // nullopt reply: no answer comes back (an IPC failure).
  explicit FakeLaunchJob(std::optional<LaunchCheckInReply> reply) : reply_(std::move(reply)) {}

  std::optional<LaunchCheckInReply> check_in(const std::string& request) override;

  std::vector<std::string> requests() const;

 private:
  mutable Mutex mutex_;  // a leaf
  std::optional<LaunchCheckInReply> reply_ GUARDED_BY(mutex_);
  std::vector<std::string> requests_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel::Platform
