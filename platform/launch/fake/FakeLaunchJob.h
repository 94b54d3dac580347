#pragma once
// A service manager for tests: answers every check-in with a reply the test
// sets, and records the requests it was sent.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/launch/LaunchJob.h"

namespace Vantrel::Platform {

class FakeLaunchJob : public LaunchJob {
 public:
  // nullopt reply: no answer comes back (an IPC failure).
  explicit FakeLaunchJob(std::optional<LaunchCheckInReply> reply) : reply_(std::move(reply)) {}

  std::optional<LaunchCheckInReply> check_in(const std::string& request) override;

  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  std::optional<LaunchCheckInReply> reply_;
  std::vector<std::string> requests_;
};

}  // namespace Vantrel::Platform
