/*
 * Builds one map in two passes, first from sockets created here, then, if a label is set, from the
 * service manager's verified reply, and passes it to the callback.
 */
#include "agent/LaunchCheckIn.h"
#include "platform/launch/LaunchJob.h"

#include <cerrno>
#include <stdexcept>

namespace Vantrel::Launch {

void launch_check_in(LaunchCheckIn& check_in, const std::function<void(LaunchSockets)>& callback) {
  if (check_in.checked_in) throw std::runtime_error("Cannot use launch check-in more than once.");

  LaunchSockets result;
  for (const auto& [name, path] : check_in.socket_paths) {
    auto socket = std::make_shared<UnixDomainSocket>(path);
    // Read before the move below empties the pointer.
    const int fd = socket->fd;
    check_in.sockets[name] = std::move(socket);
    result[name].push_back(fd);
  }

  if (!check_in.label.empty()) {
    const std::string request = "CheckIn";
    const std::shared_ptr<Platform::LaunchJob>& job = check_in.job;
    if (!job) throw std::runtime_error("Could not allocate a launchd check-in string.");
    const auto reply = job->check_in(request);
    if (!reply) throw std::runtime_error("Launch IPC failure.");
    if (reply->error != 0) {
      // errno carries the reply's code, which the exception text leaves out.
      errno = reply->error;
      throw std::runtime_error("Launch Check-in failure.");
    }
    if (!reply->label) throw std::runtime_error("Label was not found during launch check-in");
    if (*reply->label != check_in.label) {
      throw std::runtime_error("Expected launch label " + check_in.label + " but got " + *reply->label +
                               " instead.");
    }
    if (reply->sockets) {
      for (const auto& [name, fds] : *reply->sockets) {
        // Appends, so a name found in both passes keeps its own descriptor first: {5} and {7, 8}
        // give {5, 7, 8}.
        auto& list = result[name];
        list.insert(list.end(), fds.begin(), fds.end());
      }
    }
  }

  callback(result);
  // Set only after the callback returns, so a throw above leaves the record unmarked.
  check_in.checked_in = true;
}

}  // namespace Vantrel::Launch
