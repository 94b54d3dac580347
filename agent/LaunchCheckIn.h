#pragma once
// Gathers the agent's listening descriptors by socket name: from the service
// manager that started the job (daemon mode) and/or from sockets the agent
// makes itself (user mode), and hands them once to the start-up's callback.
//
// Not thread-safe: used once by the program start, before worker threads run.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/UnixDomainSocket.h"
#include "platform/launch/LaunchJob.h"

namespace Vantrel::Launch {

// The job label daemon mode expects, the socket name the agent serves and
// the user-mode socket path that clients connect to.
inline constexpr const char* kJobLabel = "com.vantrel.Ostrevan";
inline constexpr const char* kListenerName = "AgentListener";
inline constexpr const char* kUserSocketPath = "/var/tmp/com.vantrel.Ostrevan.AgentSocket";

struct LaunchCheckIn {
  // Label expected from the service manager; empty: do not contact it.
  std::string label;
  // Socket name -> path of a Unix-domain socket to create (user mode).
  std::multimap<std::string, std::string> socket_paths;
  // The sockets made from socket_paths; they live as long as this record.
  std::map<std::string, std::shared_ptr<UnixDomainSocket>> sockets;
  bool checked_in = false;
  // The service manager to ask (the program hands it the environment's);
  // null fails a check-in that has a label.
  std::shared_ptr<Platform::LaunchJob> job;
};

using LaunchSockets = std::map<std::string, std::vector<int>>;

// Calls `callback` exactly once with socket name -> descriptors, in the order
// obtained. Throws std::runtime_error on any failure (nothing is handed over
// then), including a second call on the same record.
void launch_check_in(LaunchCheckIn& check_in, const std::function<void(LaunchSockets)>& callback);

}  // namespace Vantrel::Launch
