#pragma once
// Finding out whether an application of this user's session runs, and
// starting it quietly.
//
// An application counts as running while it holds its single-instance lock:
// the file <private runtime folder>/<bundle identifier>.lock locked with
// SingleInstanceLock. Starting it "quietly" runs its program detached, with
// no terminal and the argument kSkipOpeningPopoverArgument, so that it comes
// up without opening its popover.
//
// Thread safety: all methods may be called from any thread.
#include <memory>
#include <optional>
#include <string>

namespace Vantrel::Platform {

// The launch argument that asks the menu-bar application not to open its
// popover by itself.
inline constexpr const char* kSkipOpeningPopoverArgument = "--skip-opening-popover";

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;

  // Whether the application with this bundle identifier runs now.
  virtual bool is_running(const std::string& bundle_identifier) = 0;

  // Starts the application quietly. nullopt once it has been started (not
  // waiting for it to be ready), else a description of what failed.
  virtual std::optional<std::string> launch_quietly(const std::string& bundle_identifier) = 0;
};

// Held by a running application for its lifetime; released when destroyed.
class SingleInstanceLock {
 public:
  virtual ~SingleInstanceLock() = default;
};

}  // namespace Vantrel::Platform
