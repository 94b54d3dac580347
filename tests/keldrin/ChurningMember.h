#pragma once
// A member of the helper's group that connects, sends a burst of requests
// without waiting for a reply and hangs up, over and over, from a process of
// its own, until the object goes. For the tests and the bench. The process
// is ended and reaped when the object goes.
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "keldrin/HelperMessage.h"

namespace VantrelTest {

class ChurningMember {
 public:
  // Sends `request` `burst` times on each connection to `socket`, as `uid`
  // and `gid` (another user needs root).
  ChurningMember(const std::string& socket, uid_t uid, gid_t gid, const Vantrel::Keldrin::HelperDictionary& request,
                 int burst) {
    std::string frames;
    for (int i = 0; i < burst; ++i) {
      frames += Vantrel::Keldrin::encode_frame(Vantrel::Keldrin::HelperMessage{static_cast<std::uint64_t>(i + 1), request});
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, socket.data(), socket.size());
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    connections_ = new (shared) std::atomic<long>(0);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Only system calls here: the child of a threaded process.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
    // Gone with the test, also one that is killed (after the change of ids,
    // which clears this).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(5);
    while (true) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) ::_exit(4);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        connections_->fetch_add(1);
        (void)::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      ::close(fd);
    }
  }
  ~ChurningMember() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (connections_) ::munmap(connections_, sizeof(std::atomic<long>));
  }
  ChurningMember(const ChurningMember&) = delete;
  ChurningMember& operator=(const ChurningMember&) = delete;

  bool started() const { return pid_ > 0; }
  // Connections it made so far.
  long connections() const { return connections_ ? connections_->load() : 0; }

 private:
  pid_t pid_ = -1;
  std::atomic<long>* connections_ = nullptr;
};

}  // namespace VantrelTest
