/*
 * Turns a script term into a command object, runs it and reads the reply from the error it left
 * behind. performScriptCommand drives this: make picks the class by term,
 * performDefaultImplementation checks the parameters and then calls the delegate or its view
 * controllers. The parameter helpers set the script error themselves, so a command simply returns
 * when one of them fails. A reply whose error was never set carries number 0 and an empty text.
 */
#include "app/VNTScriptCommands.h"

#include <QUrl>

#include "app/AppDelegate.h"

namespace Vantrel {

namespace {
inline constexpr int kScriptErrorGeneral = -2700;
}  // namespace

std::optional<std::string> scriptLocalPath(const std::string& parameter) {
  // File system calls end a path at a NUL, so the path used would differ from the one checked.
  if (parameter.find('\0') != std::string::npos) return std::nullopt;
  std::string path = parameter;
  if (parameter.rfind("file:", 0) == 0) {
    const QUrl url(QString::fromStdString(parameter), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || (!url.host().isEmpty() && url.host() != "localhost")) {
      return std::nullopt;
    }
    path = url.toLocalFile().toStdString();
    if (path.find('\0') != std::string::npos) return std::nullopt;  // %00
  }
  // Also catches a URL without an absolute path, such as "file:a.txt", which decodes to "a.txt".
  if (path.empty() || path[0] != '/') return std::nullopt;
  return path;
}

std::optional<std::vector<std::string>> VNTScriptCommand::localPaths() {
  std::vector<std::string> paths;
  // All or nothing: the first bad parameter refuses the whole list. Missing arguments give an
  // empty list, not nullopt.
  for (const std::string& p : command_.arguments.value_or(std::vector<std::string>{})) {
    std::optional<std::string> path = scriptLocalPath(p);
    if (!path) {
      setScriptErrorNumber(Platform::kScriptErrorBadParameter);
      // Quotes the parameter only up to a NUL; without one, npos makes substr take it whole.
      setScriptErrorString("Can't make \"" + p.substr(0, p.find('\0')) + "\" into an absolute file path.");
      return std::nullopt;
    }
    paths.push_back(std::move(*path));
  }
  return paths;
}

bool VNTScriptCommand::takesNoParameter() {
  if (!command_.arguments || command_.arguments->empty()) return true;
  setScriptErrorNumber(Platform::kScriptErrorBadParameter);
  setScriptErrorString("The command \"" + command_.term + "\" takes no parameter.");
  return false;
}

void VNTSkipOpeningPopoverCommand::performDefaultImplementation() {
  if (takesNoParameter()) delegate_.setSkipOpeningPop(true);
}

void VNTTogglePopoverCommand::performDefaultImplementation() {
  // The parameter check comes first, so a surplus parameter is reported even when there is no
  // status item view.
  if (takesNoParameter() && delegate_.statusItemView()) delegate_.statusItemView()->simulateClick();
}

void VNTShowFileDropCommand::performDefaultImplementation() {
  if (takesNoParameter() && delegate_.mainViewController()) delegate_.mainViewController()->showFileDropView();
}

void VNTToggleEnvironmentPopUpCommand::performDefaultImplementation() {
  if (takesNoParameter() && delegate_.mainViewController()) {
    delegate_.mainViewController()->loginViewController().toggleEnvironmentPopUp();
  }
}

void VNTSetDownloadLocationCommand::performDefaultImplementation() {
  if (!command_.arguments || command_.arguments->empty()) return;  // no direct parameter
  // Exactly one argument from here on, which is what makes folder->front() valid below.
  if (command_.arguments->size() != 1) {
    setScriptErrorNumber(Platform::kScriptErrorBadParameter);
    setScriptErrorString("The command \"set_download_location\" takes one folder.");
    return;
  }
  const std::optional<std::vector<std::string>> folder = localPaths();
  if (!folder || !delegate_.mainViewController()) return;
  Platform::VNTError error;
  // On refusal, a code of 0 is replaced by -2700, since 0 in the reply would read as no error; an
  // empty description gets a general text.
  if (!delegate_.mainViewController()->setWorkspaceDownloadLocationFromScript(folder->front(), command_.peerUid,
                                                                              &error)) {
    // A refusal is never reported as success, whatever its code.
    setScriptErrorNumber(error.code != 0 ? static_cast<int32_t>(error.code) : kScriptErrorGeneral);
    setScriptErrorString(error.localizedDescription.empty() ? "The folder was refused." : error.localizedDescription);
  }
}

void VNTDragDropCommand::performDefaultImplementation() {
  // Only a missing list ends here; an empty one goes on and hands updateFiles no paths.
  if (!command_.arguments) return;  // no direct parameter
  std::optional<std::vector<std::string>> paths = localPaths();
  if (paths && delegate_.mainViewController()) {
    delegate_.mainViewController()->fileDropViewController().updateFiles(std::move(*paths));
  }
}

std::unique_ptr<VNTScriptCommand> VNTScriptCommand::make(AppDelegate& delegate, const Platform::ScriptCommand& command) {
  // Terms must match exactly, including case. The command object keeps its own copy of the command
  // but only a reference to the delegate.
  const std::string& t = command.term;
  if (t == "skip_opening_popover") return std::make_unique<VNTSkipOpeningPopoverCommand>(delegate, command);
  if (t == "toggle_popover") return std::make_unique<VNTTogglePopoverCommand>(delegate, command);
  if (t == "show_file_drop") return std::make_unique<VNTShowFileDropCommand>(delegate, command);
  if (t == "toggle_environment_popup") return std::make_unique<VNTToggleEnvironmentPopUpCommand>(delegate, command);
  if (t == "set_download_location") return std::make_unique<VNTSetDownloadLocationCommand>(delegate, command);
  if (t == "drag_drop") return std::make_unique<VNTDragDropCommand>(delegate, command);
  return nullptr;
}

Platform::ScriptReply performScriptCommand(AppDelegate& delegate, const Platform::ScriptCommand& command) {
  std::unique_ptr<VNTScriptCommand> c = VNTScriptCommand::make(delegate, command);
  if (!c) return {Platform::kScriptErrorNotUnderstood, "The command \"" + command.term + "\" is not understood."};
  c->performDefaultImplementation();
  return {c->scriptErrorNumber(), c->scriptErrorString()};
}

}  // namespace Vantrel
