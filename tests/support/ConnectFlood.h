#pragma once
// What any local account can do to a loopback server: connect and close at
// once, over and over, from a process of its own. For tests and benchmarks
// of a server that must stay with its owner meanwhile. The process is ended
// and reaped when the object goes.
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

namespace VantrelTest {

class ConnectFlood {
 public:
  enum class Ending {
    kClose,  // as a program that exits: each closed connection waits out its TIME_WAIT
    kReset,  // abortive: nothing is left behind, so a long flood takes no ports from others
  };

  // Floods 127.0.0.1:`port` with `count` connections (0: until the object
  // goes) as `user` (nullopt: as this process's user; another user needs root).
  ConnectFlood(uint16_t port, std::optional<uid_t> user, long count, Ending ending = Ending::kClose) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Only system calls here: the child of a threaded process.
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                 ::setresuid(*user, *user, *user) != 0))
      ::_exit(kNoUser);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (long i = 0; count == 0 || i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) ::_exit(kNoSocket);
      if (ending == Ending::kReset) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      ::close(fd);
    }
    ::_exit(0);
  }
  ~ConnectFlood() {
    if (pid_ <= 0) return;
    if (!status_) ::kill(pid_, SIGKILL);
    finished(true);
  }
  ConnectFlood(const ConnectFlood&) = delete;
  ConnectFlood& operator=(const ConnectFlood&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether the flood has made all its connections (or given up).
  bool finished(bool wait = false) {
    if (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) status_ = status;
    }
    return status_.has_value() || pid_ <= 0;
  }
  // Once finished: true when it ran as the user asked and made its connections.
  bool succeeded() const { return status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0; }

 private:
  static constexpr int kNoUser = 3;
  static constexpr int kNoSocket = 4;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace VantrelTest
