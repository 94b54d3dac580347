#pragma once
// The desktop's workspace: opening URLs and files with their default
// application, and finding, launching and terminating our companion programs
// by bundle identifier.
//
// Companion programs are bundles (a folder with Info.json, see
// platform/bundle/Bundle.h) beside the application's own bundle. A launched
// program's process id is recorded in a pid file; terminate() signals only the
// recorded process, and only while /proc/<pid>/exe is still that program.
//
// Main thread only; completions run later on the main thread.
#include <QPixmap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::Platform {

struct RunningApplication {
  std::string bundleIdentifier;
  std::string executablePath;
  int pid = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens `url` in the default browser or handler. No check here: callers go
  // through the application's URL gate.
  virtual bool openURL(const std::string& url) = 0;
  // Opens a local file (or folder) with its default application. False when
  // the opener could not be started; how it ends is learnt later, and an
  // implementation that runs an opener logs its failure itself.
  virtual bool openFile(const std::string& path) = 0;
  // The icon the desktop shows for the file or folder; null when it cannot tell.
  virtual QPixmap iconForFile(const std::string&) { return {}; }
  // The executable of the bundle with this identifier, if installed.
  virtual std::optional<std::string> applicationPathForBundleIdentifier(const std::string& identifier) = 0;
  // Starts the program with `arguments` (argv[1...], handed over as they are:
  // no shell) without waiting; `completion` gets an empty text on success or
  // the reason it could not start.
  virtual void launchApplication(const std::string& executablePath, const std::string& identifier,
                                 const std::vector<std::string>& arguments,
                                 std::function<void(const std::string& error)> completion) = 0;
  // Our recorded, still running processes of that bundle.
  virtual std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& identifier) = 0;
  // SIGTERM to a process found by runningApplicationsWithBundleIdentifier.
  virtual bool terminate(const RunningApplication& application) = 0;
};

struct WorkspaceFolders {
  std::string programFolder;  // the folder holding the running program (its bundle)
  std::string runtimeFolder;  // where pid files live (per user, 0700)
};

// The per-user runtime folders, each created 0700 when missing and used only
// when it is ours and closed to others. The session's comes first:
// $XDG_RUNTIME_DIR/vantrel when that is set, else /tmp/vantrel-<uid>. When
// that is not already it, the account's /tmp/vantrel-<uid> follows: it
// depends on the user id alone, so a start with XDG_RUNTIME_DIR and one
// without meet there and the application runs once per account.
struct UserRuntimeFolders {
  std::vector<std::string> folders;  // the usable ones, the session's first
  // Why the session's folder cannot be used; nothing may run then.
  std::string error;
  // Why the account's folder was left out (another account's, say): a start
  // without XDG_RUNTIME_DIR refuses to run there, so none can meet us in it.
  std::string skipped;
};
UserRuntimeFolders userRuntimeFolders();

}  // namespace Vantrel::Platform
