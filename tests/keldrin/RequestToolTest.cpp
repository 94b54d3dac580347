// The real keldrin-request against a stand-in that listens where the helper
// would, run by another user: it must hang up before sending anything. As
// root the stand-in becomes nobody; otherwise it keeps this process's user,
// which is not root either.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keldrin/HelperMessage.h"
#include "keldrin/HelperProtocol.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace Vantrel::Keldrin {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kDeadlineMs = 30000;  // only catches a hang

// Waits for `fd` to be readable; false after the deadline.
bool readable(int fd) {
  pollfd wait_for{fd, POLLIN, 0};
  return ::poll(&wait_for, 1, kDeadlineMs) == 1;
}

// A forked listener at `path`, run as `uid`, that takes one connection,
// answers whatever arrives with a forged success and reports every byte it
// received. Ends when the client hangs up.
class FakeHelper {
 public:
  FakeHelper(const std::string& path, uid_t uid) {
    const std::string forged = encode_frame(HelperMessage{1, {{kVantrelHelperToolErrorCode, std::int64_t{0}}}});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Bound while still this process's user, so the test's folder need not be
    // open to `uid`; the kernel records who listens at listen().
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int status[2];
    int report[2];
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(status, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
      error_ = std::string("cannot make the fake helper's socket: ") + std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls here: the child of a possibly threaded process.
      ::close(status[0]);
      ::close(report[0]);
      if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                                 ::setresuid(uid, uid, uid) != 0)) {
        ::_exit(2);
      }
      if (::listen(listener, 4) != 0 || ::write(status[1], "l", 1) != 1) ::_exit(3);
      ::close(status[1]);
      if (!readable(listener)) ::_exit(4);
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) ::_exit(5);
      bool answered = false;
      char buffer[4096];
      ssize_t got = 0;
      while (readable(connection) && (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
        if (::write(report[1], buffer, static_cast<std::size_t>(got)) != got) ::_exit(6);
        if (!answered) (void)!::send(connection, forged.data(), forged.size(), MSG_NOSIGNAL);
        answered = true;
      }
      ::_exit(got == 0 ? 0 : 7);
    }
    ::close(listener);
    ::close(status[1]);
    ::close(report[1]);
    report_ = report[0];
    char listening = 0;
    if (pid_ < 0 || !readable(status[0]) || ::read(status[0], &listening, 1) != 1) {
      error_ = "the fake helper could not listen as uid " + std::to_string(uid);
    }
    ::close(status[0]);
  }

  ~FakeHelper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }

  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;

  // Empty when it listens.
  const std::string& error() const { return error_; }

  // Every byte the client sent, once it has hung up; and the fake's exit status.
  std::string received(int* exit_status) {
    std::string bytes;
    char buffer[4096];
    ssize_t got = 0;
    while (readable(report_) && (got = ::read(report_, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    *exit_status = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return bytes;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  std::string error_;
};

TEST(RequestToolTest, SendsNothingToAHelperRunByAnotherUser) {
  const char* tool = std::getenv("KELDRIN_REQUEST");
  if (!tool) GTEST_SKIP() << "KELDRIN_REQUEST is not set (run through ctest)";
  const uid_t other = ::geteuid() == 0 ? kNobody : ::geteuid();
  const std::string request = " kVantrelHelperToolRequest=string:kVantrelHelperToolMkDir"
                              " kVantrelHelperToolSrcPath=string:/opt/Vendor --timeout 30";
  struct Case {
    const char* name;
    std::string options;
    int exit_code;
    const char* output;
    std::string error;  // what standard error starts with, after the socket's path
  };
  const Case cases[] = {
      {"root expected", "", 1, "", ": refused: the server runs as uid " + std::to_string(other) + ", not as root\n"},
      {"another uid expected", " --server-uid " + std::to_string(other + 1), 1, "",
       ": refused: the server runs as uid " + std::to_string(other) + ", not as root or uid " +
           std::to_string(other + 1) + "\n"},
      // The stand-in is believed when its user is the one expected.
      {"its uid expected", " --server-uid " + std::to_string(other), 0, "kVantrelHelperToolErrorCode=int64:0\n", ""},
  };
  VantrelTest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string socket = (dir.path() / "Keldrin").string();
    ::unlink(socket.c_str());
    FakeHelper fake(socket, other);
    if (!fake.error().empty()) GTEST_SKIP() << fake.error();
    const std::string errors = (dir.path() / "errors").string();
    auto result = VantrelTest::run(std::string(tool) + " --socket " + VantrelTest::shell_quoted(socket) + c.options +
                                       request + " 2>" + VantrelTest::shell_quoted(errors),
                                   false);
    int fake_status = -1;
    const std::string received = fake.received(&fake_status);
    EXPECT_EQ(fake_status, 0);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.output, c.output);
    if (c.exit_code == 0) {
      EXPECT_NE(received.find("/opt/Vendor"), std::string::npos);
      EXPECT_EQ(VantrelTest::TempDir::read(errors), "");
    } else {
      EXPECT_EQ(received, "") << "the request reached the stand-in";
      EXPECT_EQ(VantrelTest::TempDir::read(errors), "keldrin-request: " + socket + c.error);
    }
  }
}

}  // namespace
}  // namespace Vantrel::Keldrin
