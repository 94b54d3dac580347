#pragma once
// The descriptor calls the HTTP service needs to hand libcurl its TCP sockets
// and watch them on the event loop. Every descriptor made here is
// close-on-exec, so a program started meanwhile inherits none of them.
//
// All functions may be called from any thread.
#include <cstddef>
#include <memory>

namespace Vantrel::Platform {

// A new TCP stream socket for the address family `family` (AF_INET or
// AF_INET6); -1 on failure.
int open_tcp_socket(int family);

// Closes `fd`; -1 is ignored.
void close_socket_descriptor(int fd);

// Descriptors watched for readiness as one: the set's own descriptor is
// readable while a watched descriptor has a report waiting, so an event loop
// waits on that one descriptor for all of them, and one wake-up collects
// every report at once.
//
// A watch reports once and is then disarmed until watched again. Closing a
// descriptor takes it out of the set; one whose socket lives on elsewhere
// (a copy in another process) reports at most once more, never without end.
// A descriptor number reused for another file is watched anew.
//
// All calls may be made from any thread.
class ReadinessSet {
 public:
  // Null when the system cannot make one.
  static std::unique_ptr<ReadinessSet> create();
  ~ReadinessSet();
  ReadinessSet(const ReadinessSet&) = delete;
  ReadinessSet& operator=(const ReadinessSet&) = delete;

  // The set's own descriptor, owned by the set.
  int descriptor() const { return fd_; }
  // Arms `fd` for one report of readability and/or writability (errors and
  // hang-ups are always reported); false when the system refuses the watch.
  bool watch(int fd, bool read, bool write);

  struct Report {
    int fd;
    bool readable;
    bool writable;
    bool failed;  // an error or hang-up
  };
  // Takes up to `max` reports without waiting; their watches are disarmed.
  size_t take(Report* out, size_t max);

 private:
  explicit ReadinessSet(int fd) : fd_(fd) {}
  const int fd_;
};

}  // namespace Vantrel::Platform
