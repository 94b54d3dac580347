#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>

#include "platform/bundle/Bundle.h"
#include "platform/desktop/linux/DesktopWorkspace.h"
#include "platform/launcher/linux/DetachedStart.h"
#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/process/linux/SpawnSettings.h"


namespace Vantrel::Platform {
namespace fs = std::filesystem;

UserRuntimeFolders userRuntimeFolders() {
  // The same private folders as the message ports: sockets and pid files in them are trusted.
  UserRuntimeFolders out;
  const std::string session = default_private_runtime_folder();
  if (out.error = ensure_private_folder(session); !out.error.empty()) return out;
  out.folders.push_back(session);
  const std::string account = account_runtime_folder();
  if (account == session) return out;
  if (out.skipped = ensure_private_folder(account); out.skipped.empty()) out.folders.push_back(account);
  return out;
}

namespace {

std::string exeOf(int pid) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(-1); }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The last non-empty line of what `fd` (a file) holds, from its last 4 KiB.
std::string lastLineOf(int fd) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || facts.st_size <= 0) return {};
  char tail[4096];
  const off_t from = facts.st_size > off_t(sizeof tail) ? facts.st_size - off_t(sizeof tail) : 0;
  const ssize_t got = ::pread(fd, tail, sizeof tail, from);
  if (got <= 0) return {};
  std::string text(tail, static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// One log line of `text`: control characters (a file name may hold a line
// feed) shown as '?', and at most 400 bytes.
std::string printable(std::string text) {
  if (text.size() > 400) text.resize(400);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

// One xdg-open run, from its start until its exit has been learnt.
struct OpenerRun {
  pid_t pid = 0;
  Descriptor exited;  // the run's pidfd: readable once it has ended
  Descriptor errors;  // its standard error
  std::string path;   // as handed over
  std::unique_ptr<QSocketNotifier> watch;
};

// Starts xdg-open on `path` as our child, in a session of its own, with
// nothing of ours blocked, ignored or open (the application blocks SIGTERM
// for its quit sequence). Its standard error is an anonymous file rather than
// a pipe: a program it starts inherits it and may outlive us, and a write to
// a pipe nobody reads would kill that program. Null when it cannot be started
// and watched.
std::unique_ptr<OpenerRun> startOpener(const std::string& path) {
  auto run = std::make_unique<OpenerRun>();
  run->path = path;
  run->errors.reset(::memfd_create("xdg-open-stderr", MFD_CLOEXEC));
  if (run->errors.get() < 0) return nullptr;

  SpawnSettings settings(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(settings.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(settings.actions(), run->errors.get(), STDERR_FILENO);
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(run->path.c_str()), nullptr};
  const int failed = settings.spawn(&run->pid, "xdg-open", argv, environ, /*search_path=*/true);
  if (failed != 0) return nullptr;

  run->exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, run->pid, 0)));
  if (run->exited.get() < 0) {
    // An opener whose end we cannot learn is not left running unwatched.
    ::kill(run->pid, SIGKILL);
    while (::waitpid(run->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
  }
  return run;
}

class DesktopWorkspace : public Workspace {
 public:
  DesktopWorkspace(WorkspaceFolders folders, OpenFailureLog logOpenFailure)
      : folders_(std::move(folders)), logOpenFailure_(std::move(logOpenFailure)) {}

  bool openURL(const std::string& url) override { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

  // Through xdg-open itself, not QDesktopServices: that reports success once
  // xdg-open has started, so an xdg-open that finds no program would go
  // unnoticed.
  bool openFile(const std::string& path) override {
    std::error_code ec;
    // An absolute path, which xdg-open never takes for an option.
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, ec);
    if (absolute.empty() || ec) return false;
    std::unique_ptr<OpenerRun> started = startOpener(absolute.string());
    if (!started) return false;
    OpenerRun* run = started.get();
    run->watch = std::make_unique<QSocketNotifier>(run->exited.get(), QSocketNotifier::Read);
    runs_.push_back(std::move(started));
    QObject::connect(run->watch.get(), &QSocketNotifier::activated, run->watch.get(), [this, run] { ended(run); });
    return true;
  }

  QPixmap iconForFile(const std::string& path) override {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) return {};
    return QFileIconProvider().icon(info).pixmap(48, 48);
  }

  std::optional<std::string> applicationPathForBundleIdentifier(const std::string& identifier) override {
    // Our bundle's folder and its sibling folders (the build tree and an
    // installation both keep each program's bundle next to the others).
    std::vector<fs::path> candidates{folders_.programFolder};
    std::error_code ec;
    const fs::path parent = fs::path(folders_.programFolder).parent_path();
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) candidates.push_back(it->path());
    }
    for (const auto& dir : candidates) {
      auto info = read_bundle(dir.string());
      if (!info || info->identifier != identifier || info->executable.empty()) continue;
      const fs::path exe = dir / info->executable;
      if (::access(exe.c_str(), X_OK) == 0) return fs::canonical(exe, ec).string();
    }
    return std::nullopt;
  }

  void launchApplication(const std::string& executablePath, const std::string& identifier,
                         const std::vector<std::string>& arguments,
                         std::function<void(const std::string&)> completion) override {
    // Detached: the program is not our child and leaves no zombie. Not through
    // QProcess, whose detached child keeps our blocked signals (SIGTERM among
    // them), so that the program would never hear the stop signal.
    std::string error;
    if (::access(executablePath.c_str(), X_OK) != 0) {
      error = std::strerror(errno);
    } else if (DetachedStart started = start_detached(executablePath, arguments); !started.error.empty()) {
      error = started.error;
    } else if (!folders_.runtimeFolder.empty()) {
      std::ofstream(pidFile(identifier), std::ios::trunc) << started.pid << "\n";
    }
    if (completion) completion(error);
  }

  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& identifier) override {
    std::vector<RunningApplication> out;
    if (folders_.runtimeFolder.empty()) return out;
    auto exe = applicationPathForBundleIdentifier(identifier);
    if (!exe) return out;
    std::ifstream in(pidFile(identifier));
    long pid = 0;
    if (!(in >> pid) || pid <= 1) return out;
    if (exeOf(static_cast<int>(pid)) != *exe) return out;  // ended, or the id was reused
    out.push_back({identifier, *exe, static_cast<int>(pid)});
    return out;
  }

  bool terminate(const RunningApplication& application) override {
    if (application.pid <= 1 || exeOf(application.pid) != application.executablePath) return false;
    return ::kill(application.pid, SIGTERM) == 0;
  }

 private:
  std::string pidFile(const std::string& identifier) const { return folders_.runtimeFolder + "/" + identifier + ".pid"; }

  // The pidfd is readable: the run has ended and waits to be reaped.
  void ended(OpenerRun* run) {
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(run->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0) return;
    // The notifier is inside its own signal: it goes once that returns.
    run->watch->setEnabled(false);
    run->watch.release()->deleteLater();
    const bool failed = reaped == run->pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (failed && logOpenFailure_) {
      // The log names files, not the folders they are in.
      const std::string name = fs::path(run->path).filename().string();
      std::string said = lastLineOf(run->errors.get());
      // The openers behind xdg-open (gio, exo-open) name the file as a URL.
      const std::string url = QUrl::fromLocalFile(QString::fromStdString(run->path)).toEncoded().toStdString();
      for (const std::string& spelling : {url, run->path})
        for (std::size_t at; (at = said.find(spelling)) != std::string::npos;) said.replace(at, spelling.size(), name);
      std::string line = "Failed to open " + name + ": xdg-open " +
                         (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                            : "ended by signal " + std::to_string(WTERMSIG(status)));
      if (!said.empty()) line += " (" + said + ")";
      logOpenFailure_(printable(line));
    }
    runs_.remove_if([run](const std::unique_ptr<OpenerRun>& r) { return r.get() == run; });
  }

  WorkspaceFolders folders_;
  OpenFailureLog logOpenFailure_;
  std::list<std::unique_ptr<OpenerRun>> runs_;  // openers still running
};

}  // namespace

std::unique_ptr<Workspace> makeDesktopWorkspace(WorkspaceFolders folders, OpenFailureLog logOpenFailure) {
  return std::make_unique<DesktopWorkspace>(std::move(folders), std::move(logOpenFailure));
}

}  // namespace Vantrel::Platform
