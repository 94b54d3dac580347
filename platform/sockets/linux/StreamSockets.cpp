#include "platform/sockets/StreamSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vantrel::Platform {

int open_tcp_socket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int duplicate_descriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void close_socket_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace Vantrel::Platform
