#pragma once
// AppLauncher on Linux: the single-instance lock is an flock()ed file in the
// private runtime folder; a quiet launch runs `program` in a new session with
// standard input and output on /dev/null, so that it outlives the launcher
// and leaves no child behind.
#include <memory>
#include <string>

#include "platform/launcher/AppLauncher.h"

namespace Vantrel::Platform {

class ProcessAppLauncher : public AppLauncher {
 public:
  // `lock_folder`: where the lock files are (empty: the private runtime
  // folder, with fallback_runtime_folder() as the fallback below); `program`:
  // what a launch runs (a path, or a name looked up in PATH).
  ProcessAppLauncher(std::string lock_folder, std::string program);
  // `fallback_lock_folder`: where a lock not held in `lock_folder` is looked
  // for, and only while it is a private folder of our own (empty: nowhere).
  ProcessAppLauncher(std::string lock_folder, std::string program, std::string fallback_lock_folder);

  bool is_running(const std::string& bundle_identifier) override;
  std::optional<std::string> launch_quietly(const std::string& bundle_identifier) override;

  const std::string& program() const { return program_; }

 private:
  std::string lock_folder_;
  std::string fallback_lock_folder_;
  std::string program_;
};

// Takes the single-instance lock of `bundle_identifier` in `lock_folder`
// (empty: the private runtime folder, created when missing). nullptr when
// another process holds it or the folder is unusable; `error` gets why and
// `held_elsewhere` which of the two it was.
std::unique_ptr<SingleInstanceLock> acquire_single_instance_lock(const std::string& bundle_identifier,
                                                                 const std::string& lock_folder = "",
                                                                 std::string* error = nullptr,
                                                                 bool* held_elsewhere = nullptr);

}  // namespace Vantrel::Platform
