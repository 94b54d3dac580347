/*
 * One running flag serves all bundle identifiers, so launching one application makes every other
 * count as running.
 */
#include "platform/launcher/fake/FakeAppLauncher.h"

namespace Vantrel::Platform {

bool FakeAppLauncher::is_running(const std::string&) {
  MutexLock lock(mutex_);
  return running_;
}

std::optional<std::string> FakeAppLauncher::launch_quietly(const std::string& bundle_identifier) {
  MutexLock lock(mutex_);
  launches_.push_back(bundle_identifier);
  // A failed launch is recorded as well but leaves running_ unchanged.
  if (!launch_error_) running_ = true;
  return launch_error_;
}

std::vector<std::string> FakeAppLauncher::launches() const {
  MutexLock lock(mutex_);
  return launches_;
}

}  // namespace Vantrel::Platform
