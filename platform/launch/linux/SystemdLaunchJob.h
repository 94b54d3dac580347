#pragma once
// The service manager on Linux: systemd (or systemd-socket-activate) socket
// activation. A job gets its listening descriptors from LISTEN_PID /
// LISTEN_FDS / LISTEN_FDNAMES (descriptors from 3 on) and its label from the
// variable kJobLabelVariable, which the launcher sets (see agent/systemd/).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/launch/LaunchJob.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

// Environment variable carrying the job label the launcher started us under.
inline constexpr const char* kJobLabelVariable = "VANTREL_JOB_LABEL";

// The activation variables as read from the environment (absent: nullopt).
struct SocketActivationEnvironment {
  std::optional<std::string> listen_pid;
  std::optional<std::string> listen_fds;
  std::optional<std::string> listen_fdnames;
  std::optional<std::string> job_label;
};

// Turns the variables into a check-in reply for the process `pid`, whose
// first handed-over descriptor is `first_fd`. Pure: does not look at the
// descriptors. Variables meant for another process are ignored; malformed
// ones give EINVAL; no job at all gives ESRCH.
LaunchCheckInReply parse_socket_activation(const SocketActivationEnvironment& env,
                                           std::int64_t pid, int first_fd);

class SystemdLaunchJob : public LaunchJob {
 public:
  using Getenv = std::function<std::optional<std::string>(const std::string& name)>;

  // The process's own environment and pid; descriptors from 3. The
  // activation variables are removed from the environment at check-in so
  // that children do not inherit them. Check in before other threads read
  // the environment.
  SystemdLaunchJob();
  // For tests: variables from `getenv`, this `pid` and `first_fd`; the
  // process environment is left untouched.
  SystemdLaunchJob(Getenv getenv, std::int64_t pid, int first_fd);

  std::optional<LaunchCheckInReply> check_in(const std::string& request) override;

 private:
  Getenv getenv_;
  std::int64_t pid_;
  int first_fd_;
  bool own_environment_;
  Mutex mutex_;  // a leaf
  bool handed_over_ GUARDED_BY(mutex_) = false;
};

}  // namespace Vantrel::Platform
