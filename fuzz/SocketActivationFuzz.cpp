// The socket-activation variables come from whoever started the agent.
// Input: up to four lines (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES, job
// label); a line holding only "-" stands for an absent variable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/launch/linux/SystemdLaunchJob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> fields[4];
  std::size_t start = 0;
  for (int i = 0; i < 4 && start <= input.size(); ++i) {
    auto end = input.find('\n', start);
    std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line != "-") fields[i] = line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Vantrel::Platform::SocketActivationEnvironment env{fields[0], fields[1], fields[2], fields[3]};
  const Vantrel::Platform::LaunchCheckInReply reply = Vantrel::Platform::parse_socket_activation(env, 4242, 3);
  if (reply.error != 0 && (reply.label || reply.sockets)) std::abort();
  if (reply.sockets) {
    for (const auto& [name, fds] : *reply.sockets) {
      for (int fd : fds) {
        if (fd < 3) std::abort();
      }
    }
  }
  return 0;
}
