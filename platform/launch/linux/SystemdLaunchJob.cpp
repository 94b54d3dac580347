/*
 * Answers a check-in from environment variables. The first valid check_in reads them under the
 * lock, parse_socket_activation turns them into a label and descriptors grouped by name, and
 * check_in then marks those descriptors close-on-exec. Failures come back as a reply with an errno
 * value in error, not as nullopt.
 */
#include "platform/launch/linux/SystemdLaunchJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace Vantrel::Platform {
namespace {

// A whole decimal number in [min, max], or nullopt.
std::optional<std::int64_t> parse_number(const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  // from_chars stops at the first character it cannot use, so "3x" leaves end short of last and is
  // refused.
  if (ec != std::errc() || end != last || text.empty() || value < min || value > max) return std::nullopt;
  return value;
}

LaunchCheckInReply failure(int error) {
  LaunchCheckInReply reply;
  reply.error = error;
  return reply;
}

}  // namespace

LaunchCheckInReply parse_socket_activation(const SocketActivationEnvironment& env,
                                           std::int64_t pid, int first_fd) {
  bool for_us = false;
  if (env.listen_pid) {
    auto listen_pid = parse_number(*env.listen_pid, 1, INT64_MAX);
    if (!listen_pid) return failure(EINVAL);
    for_us = *listen_pid == pid;
  }
  // Variables for another process are an error only without a label; with one, the reply carries
  // the label and no sockets.
  if (!for_us && !env.job_label) return failure(ESRCH);

  LaunchCheckInReply reply;
  reply.label = env.job_label;
  if (!for_us || !env.listen_fds) return reply;

  // More descriptors than a process can hold is a bad variable, not a job.
  constexpr std::int64_t kMaxHandedOver = 65536;
  // The upper bound also keeps first_fd + i below from overflowing an int.
  auto count = parse_number(*env.listen_fds, 0,
                            std::min<std::int64_t>(kMaxHandedOver, INT_MAX - static_cast<std::int64_t>(first_fd)));
  if (!count) return failure(EINVAL);
  if (*count == 0) return reply;

  std::vector<std::string> names;
  if (env.listen_fdnames) {
    const std::string& all = *env.listen_fdnames;
    std::size_t start = 0;
    while (true) {
      auto colon = all.find(':', start);
      names.push_back(all.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
      // One name too many is enough to refuse the list: with a count of 2, "a:b:c:d" stops after
      // "c" and fails the size check.
      if (static_cast<std::int64_t>(names.size()) > *count) break;
    }
    if (static_cast<std::int64_t>(names.size()) != *count) return failure(EINVAL);
  } else {
    names.assign(static_cast<std::size_t>(*count), "unknown");  // systemd's name for unnamed sockets
  }

  std::map<std::string, std::vector<int>> sockets;
  for (std::int64_t i = 0; i < *count; ++i) {
    // Descriptors sharing a name keep their order: from 3 on, "a:b:a" gives a = {3, 5} and b =
    // {4}.
    sockets[names[static_cast<std::size_t>(i)]].push_back(first_fd + static_cast<int>(i));
  }
  reply.sockets = std::move(sockets);
  return reply;
}

SystemdLaunchJob::SystemdLaunchJob()
    : getenv_([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      }),
      pid_(::getpid()),
      first_fd_(3),
      own_environment_(true) {}

SystemdLaunchJob::SystemdLaunchJob(Getenv getenv, std::int64_t pid, int first_fd)
    : getenv_(std::move(getenv)), pid_(pid), first_fd_(first_fd), own_environment_(false) {}

std::optional<LaunchCheckInReply> SystemdLaunchJob::check_in(const std::string& request) {
  if (request != "CheckIn") return failure(EINVAL);
  MutexLock lock(mutex_);
  if (handed_over_) return failure(ESRCH);

  SocketActivationEnvironment env{getenv_("LISTEN_PID"), getenv_("LISTEN_FDS"),
                                  getenv_("LISTEN_FDNAMES"), getenv_(kJobLabelVariable)};
  if (own_environment_) {
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    ::unsetenv(kJobLabelVariable);
  }
  // Set before parsing, so malformed variables use up the only check-in too and a later one gets
  // ESRCH. A request other than "CheckIn" returned earlier and does not count.
  handed_over_ = true;

  LaunchCheckInReply reply = parse_socket_activation(env, pid_, first_fd_);
  if (reply.error != 0 || !reply.sockets) return reply;
  for (const auto& [name, fds] : *reply.sockets) {
    for (int fd : fds) {
      int flags = ::fcntl(fd, F_GETFD);
      // F_GETFD fails on a number that is not open, so one missing descriptor turns the whole
      // reply into EBADF.
      if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return failure(EBADF);
    }
  }
  return reply;
}

}  // namespace Vantrel::Platform
