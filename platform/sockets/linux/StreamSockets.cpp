#include "platform/sockets/StreamSockets.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Vantrel::Platform {

int open_tcp_socket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

void close_socket_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<ReadinessSet> ReadinessSet::create() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ReadinessSet>(new ReadinessSet(fd));
}

ReadinessSet::~ReadinessSet() { ::close(fd_); }

bool ReadinessSet::watch(int fd, bool read, bool write) {
  epoll_event event{};
  // One-shot: see the class comment. Level-triggered otherwise, so a report
  // taken but not acted on fully comes again once re-armed. The peer's end of
  // sending is news only to a reader: a watch for writing alone would report
  // it again at every re-arm.
  event.events = EPOLLONESHOT | (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
  event.data.fd = fd;
  if (::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0) return true;
  // Not in the set, or the number now names another file.
  if (errno != ENOENT) return false;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

size_t ReadinessSet::take(Report* out, size_t max) {
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  const int n = ::epoll_wait(fd_, events, static_cast<int>(max < kBatch ? max : kBatch), 0);
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t e = events[i].events;
    out[i] = Report{events[i].data.fd, (e & (EPOLLIN | EPOLLRDHUP)) != 0, (e & EPOLLOUT) != 0,
                    (e & (EPOLLERR | EPOLLHUP)) != 0};
  }
  return static_cast<size_t>(n);
}

}  // namespace Vantrel::Platform
