#include "platform/launcher/linux/ProcessAppLauncher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/messageport/linux/UnixMessagePorts.h"

namespace Vantrel::Platform {

namespace {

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
  ~FlockInstanceLock() override { ::close(fd_); }

 private:
  int fd_;
};

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ProcessAppLauncher::ProcessAppLauncher(std::string lock_folder, std::string program)
    : lock_folder_(folder_or_default(lock_folder)), program_(std::move(program)) {}

bool ProcessAppLauncher::is_running(const std::string& bundle_identifier) {
  if (!plain_identifier(bundle_identifier)) return false;
  const std::string path = lock_folder_ + "/" + bundle_identifier + ".lock";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::optional<std::string> ProcessAppLauncher::launch_quietly(const std::string& bundle_identifier) {
  if (program_.empty()) return "no program is set for " + bundle_identifier;
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it silently.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const std::string program = program_;
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::string("fork: ") + std::strerror(e);
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kSkipOpeningPopoverArgument),
                          nullptr};
    ::execvp(program.c_str(), argv);
    const int e = errno;
    write_all(report[1], &e, sizeof e);
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) return program + ": " + std::strerror(exec_error);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "could not start " + program;
  return std::nullopt;
}

std::unique_ptr<SingleInstanceLock> acquire_single_instance_lock(const std::string& bundle_identifier,
                                                                 const std::string& lock_folder,
                                                                 std::string* error) {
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
    const int e = errno;
    ::close(fd);
    return fail(e == EWOULDBLOCK ? bundle_identifier + " is running already" : path + ": " + std::strerror(e));
  }
  return std::make_unique<FlockInstanceLock>(fd);
}

}  // namespace Vantrel::Platform
