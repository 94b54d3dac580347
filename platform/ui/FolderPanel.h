#pragma once
// A folder chooser that does not block the main loop: folders only, one at a
// time, no new folders. Each chosen folder is vetted by the caller's check;
// the panel stays open while the check refuses.
//
// Main thread only; `done` runs once, on the main thread, unless close() ended
// the panel first.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Vantrel::Platform {

class FolderPanel {
 public:
  using Validate = std::function<bool(const std::string& folder)>;
  using Done = std::function<void(const std::optional<std::string>& folder)>;
  virtual ~FolderPanel() = default;
  virtual void begin(const std::string& title, Validate validate, Done done) = 0;
  // Ends the panel without calling `done`.
  virtual void close() = 0;
};

}  // namespace Vantrel::Platform
