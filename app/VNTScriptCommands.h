#pragma once
// The application's script commands: each one forwards to the application
// delegate or the popover hub and returns no value; a failure is the
// command's script error. Commands arrive through the script socket
// (platform/desktop/ScriptCommands.h) as a term and its string arguments.
//
// Terms: "skip_opening_popover", "toggle_popover", "show_file_drop",
// "toggle_environment_popup" (no parameter), "set_download_location" (one
// folder), "drag_drop" (a list of files). A file parameter is an absolute
// local path or a file: URL of one; anything else is refused.
//
// Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/ScriptCommands.h"

namespace Vantrel {

class AppDelegate;

class VNTScriptCommand {
 public:
  VNTScriptCommand(AppDelegate& delegate, Platform::ScriptCommand command)
      : delegate_(delegate), command_(std::move(command)) {}
  virtual ~VNTScriptCommand() = default;

  // Carries the command out; the script error (if any) is set after it.
  virtual void performDefaultImplementation() = 0;

  int scriptErrorNumber() const { return errorNumber_; }
  const std::string& scriptErrorString() const { return errorString_; }
  void setScriptErrorNumber(int number) { errorNumber_ = number; }
  void setScriptErrorString(std::string text) { errorString_ = std::move(text); }

  // The command for `command`'s term; nullptr for a term we do not know.
  static std::unique_ptr<VNTScriptCommand> make(AppDelegate& delegate, const Platform::ScriptCommand& command);

 protected:
  AppDelegate& delegate_;
  const Platform::ScriptCommand command_;

  // The direct parameter as local paths; nullopt (the script error set) when
  // one is no absolute local path.
  std::optional<std::vector<std::string>> localPaths();
  // False (the script error set) when the command carries a parameter.
  bool takesNoParameter();

 private:
  int errorNumber_ = 0;
  std::string errorString_;
};

class VNTSkipOpeningPopoverCommand : public VNTScriptCommand {
 public:
  using VNTScriptCommand::VNTScriptCommand;
  void performDefaultImplementation() override;
};

class VNTTogglePopoverCommand : public VNTScriptCommand {
 public:
  using VNTScriptCommand::VNTScriptCommand;
  void performDefaultImplementation() override;
};

class VNTShowFileDropCommand : public VNTScriptCommand {
 public:
  using VNTScriptCommand::VNTScriptCommand;
  void performDefaultImplementation() override;
};

class VNTToggleEnvironmentPopUpCommand : public VNTScriptCommand {
 public:
  using VNTScriptCommand::VNTScriptCommand;
  void performDefaultImplementation() override;
};

class VNTSetDownloadLocationCommand : public VNTScriptCommand {
 public:
  using VNTScriptCommand::VNTScriptCommand;
  void performDefaultImplementation() override;
};

class VNTDragDropCommand : public VNTScriptCommand {
 public:
  using VNTScriptCommand::VNTScriptCommand;
  void performDefaultImplementation() override;
};

// Runs one command from the socket and gives its reply.
Platform::ScriptReply performScriptCommand(AppDelegate& delegate, const Platform::ScriptCommand& command);

// The local path of an absolute path or a file: URL without a host (or
// "localhost"); nullopt for anything else, and for any NUL.
std::optional<std::string> scriptLocalPath(const std::string& parameter);

}  // namespace Vantrel
