#pragma once
// A chooser of files and folders to open that does not block the main loop:
// several at a time, files and folders mixed, new folders allowed.
//
// Main thread only; `done` runs once, on the main thread (nullopt: cancelled),
// unless close() ended the panel first.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::Platform {

class OpenPanel {
 public:
  using Done = std::function<void(const std::optional<std::vector<std::string>>& paths)>;
  virtual ~OpenPanel() = default;
  virtual void begin(const std::string& title, Done done) = 0;
  // Ends the panel without calling `done`.
  virtual void close() = 0;
};

}  // namespace Vantrel::Platform
