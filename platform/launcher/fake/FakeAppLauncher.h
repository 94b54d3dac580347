#pragma once
// An AppLauncher for tests: the test says whether the application runs and
// how a launch ends; every launch is recorded.
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher/AppLauncher.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakeAppLauncher : public AppLauncher {
 public:
  // `launch_error`: nullopt makes every launch succeed (and the application
  // count as running afterwards).
  explicit FakeAppLauncher(bool running = true, std::optional<std::string> launch_error = std::nullopt)
      : running_(running), launch_error_(std::move(launch_error)) {}

  bool is_running(const std::string& bundle_identifier) override;
  std::optional<std::string> launch_quietly(const std::string& bundle_identifier) override;

  std::vector<std::string> launches() const;

 private:
  mutable Mutex mutex_;  // a leaf
  bool running_ GUARDED_BY(mutex_);
  std::optional<std::string> launch_error_ GUARDED_BY(mutex_);
  std::vector<std::string> launches_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel::Platform
