/*
 * Tells whether an application is running by a lock on a file named after its bundle identifier,
 * and starts a program apart from this process. Whoever calls acquire_single_instance_lock counts
 * as running while it keeps the returned object; is_running only probes for that lock. Both check
 * the identifier and default the folder through the same helpers, so they agree on the path. What
 * counts is the lock, not the file, which stays behind after a run.
 */
#include "platform/launcher/linux/ProcessAppLauncher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/launcher/linux/DetachedStart.h"
#include "platform/messageport/linux/UnixMessagePorts.h"

namespace Vantrel::Platform {

namespace {

// The identifier becomes part of a file name, so no slash may pass and a leading dot is refused:
// "org.demo.App" passes, "../App" fails on its first character.
bool plain_identifier(const std::string& id) {
  if (id.empty() || id[0] == '.') return false;
  for (char c : id) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

std::string folder_or_default(const std::string& folder) {
  return folder.empty() ? default_private_runtime_folder() : folder;
}

class FlockInstanceLock : public SingleInstanceLock {
 public:
  explicit FlockInstanceLock(int fd) : fd_(fd) {}
  // Closing gives up the lock. The file is not removed: with it gone, a second process could lock
  // a new file at the same path while another still held the old one.
  ~FlockInstanceLock() override { ::close(fd_); }

 private:
  int fd_;
};

bool lock_held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared request fails with EWOULDBLOCK only against an exclusive holder, so probes made at
  // the same time do not take each other for the application.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

ProcessAppLauncher::ProcessAppLauncher(std::string lock_folder, std::string program)
    : ProcessAppLauncher(lock_folder, std::move(program), lock_folder.empty() ? fallback_runtime_folder() : "") {}

ProcessAppLauncher::ProcessAppLauncher(std::string lock_folder, std::string program, std::string fallback_lock_folder)
    : lock_folder_(folder_or_default(lock_folder)),
      fallback_lock_folder_(fallback_lock_folder == lock_folder_ ? "" : std::move(fallback_lock_folder)),
      program_(std::move(program)) {}

bool ProcessAppLauncher::is_running(const std::string& bundle_identifier) {
  if (!plain_identifier(bundle_identifier)) return false;
  const std::string file = "/" + bundle_identifier + ".lock";
  if (lock_held(lock_folder_ + file)) return true;
  // An application started without XDG_RUNTIME_DIR holds its lock in the
  // fallback folder only; another account's folder there proves nothing.
  return !fallback_lock_folder_.empty() && ensure_private_folder(fallback_lock_folder_).empty() &&
         lock_held(fallback_lock_folder_ + file);
}

std::optional<std::string> ProcessAppLauncher::launch_quietly(const std::string& bundle_identifier) {
  if (program_.empty()) return "no program is set for " + bundle_identifier;
  // Success means the program was executed, not that it has taken its lock yet, so is_running may
  // still say false right after.
  DetachedStart started = start_detached(program_, {kSkipOpeningPopoverArgument});
  if (!started.error.empty()) return started.error;
  return std::nullopt;
}

std::unique_ptr<SingleInstanceLock> acquire_single_instance_lock(const std::string& bundle_identifier,
                                                                 const std::string& lock_folder,
                                                                 std::string* error, bool* held_elsewhere) {
  if (held_elsewhere) *held_elsewhere = false;
  const auto fail = [&](const std::string& reason) -> std::unique_ptr<SingleInstanceLock> {
    if (error) *error = reason;
    return nullptr;
  };
  if (!plain_identifier(bundle_identifier)) return fail("not a bundle identifier: " + bundle_identifier);
  const std::string folder = folder_or_default(lock_folder);
  if (std::string reason = ensure_private_folder(folder); !reason.empty()) return fail(reason);
  const std::string path = folder + "/" + bundle_identifier + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close() may overwrite errno, which both the flag and the message below need.
    const int e = errno;
    ::close(fd);
    if (held_elsewhere) *held_elsewhere = e == EWOULDBLOCK;
    return fail(e == EWOULDBLOCK ? bundle_identifier + " is running already" : path + ": " + std::strerror(e));
  }
  return std::make_unique<FlockInstanceLock>(fd);
}

}  // namespace Vantrel::Platform
