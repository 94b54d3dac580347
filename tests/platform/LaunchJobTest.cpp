/*
 * Checks how a program started by a service manager learns its job label and takes over the
 * listening sockets opened for it, and how pending clients are dealt with when descriptors run
 * out. The variables are first parsed as plain data, then through a job object with made-up
 * lookups, and finally in a real run in which this test binary is started again by
 * systemd-socket-activate. Several tests work with raw descriptor numbers and the process-wide
 * descriptor limit, so the order of opening, closing and restoring matters in them.
 */
#include "platform/launch/LaunchJob.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/env/Env.h"
#include "platform/launch/linux/SystemdLaunchJob.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

// POSIX leaves it to the program to declare this variable, which is passed on when the tool is
// spawned.
extern char** environ;

namespace {

using Vantrel::Platform::LaunchCheckInReply;
using Vantrel::Platform::SocketActivationEnvironment;
using Sockets = std::map<std::string, std::vector<int>>;

TEST(LaunchJobTest, SocketActivationVariables) {
  constexpr std::int64_t kPid = 4242;
  // The environment's values are given in the order process id, socket count, socket names, label.
  struct Case {
    const char* name;
    SocketActivationEnvironment env;
    int error;
    std::optional<std::string> label;
    std::optional<Sockets> sockets;
  };
  // Descriptors are numbered from 3 in the order of the names, so
  // "AgentListener:Other:AgentListener" gives 3 and 5 to the first name and 4 to the other.
  // Sockets meant for another process are ignored, and the label alone then decides between
  // success and ESRCH. A count of zero gives no map at all rather than an empty one.
  const Case cases[] = {
      {"nothing: not a job", {}, ESRCH, std::nullopt, std::nullopt},
      {"label only", {std::nullopt, std::nullopt, std::nullopt, "L"}, 0, "L", std::nullopt},
      {"sockets for another process", {"4243", "1", "AgentListener", std::nullopt}, ESRCH, std::nullopt,
       std::nullopt},
      {"sockets for another process, with label", {"4243", "1", "AgentListener", "L"}, 0, "L",
       std::nullopt},
      {"named sockets", {"4242", "3", "AgentListener:Other:AgentListener", "L"}, 0, "L",
       Sockets{{"AgentListener", {3, 5}}, {"Other", {4}}}},
      {"unnamed sockets", {"4242", "2", std::nullopt, std::nullopt}, 0, std::nullopt,
       Sockets{{"unknown", {3, 4}}}},
      {"no sockets", {"4242", "0", std::nullopt, "L"}, 0, "L", std::nullopt},
      {"bad pid", {"42x", "1", std::nullopt, "L"}, EINVAL, std::nullopt, std::nullopt},
      {"negative count", {"4242", "-1", std::nullopt, "L"}, EINVAL, std::nullopt, std::nullopt},
      {"huge count", {"4242", "99999999999", std::nullopt, "L"}, EINVAL, std::nullopt, std::nullopt},
      {"more than a process holds", {"4242", "2147483000", std::nullopt, "L"}, EINVAL, std::nullopt,
       std::nullopt},
      {"fewer names than sockets", {"4242", "2", "AgentListener", "L"}, EINVAL, std::nullopt, std::nullopt},
      {"more names than sockets", {"4242", "1", "a:b:c", "L"}, EINVAL, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 3 is the number of the first handed-over descriptor, where systemd's protocol starts.
    LaunchCheckInReply reply = Vantrel::Platform::parse_socket_activation(c.env, kPid, 3);
    EXPECT_EQ(reply.error, c.error);
    // For malformed variables no label is expected even though "L" was given: an error withholds
    // everything else.
    EXPECT_EQ(reply.label, c.label);
    EXPECT_EQ(reply.sockets, c.sockets);
  }
}

// Two listening sockets placed at consecutive descriptors, as a launcher
// hands them over.
class HandedOverSockets {
 public:
  // Looks upwards from 200 for two neighbouring numbers that are both free, since dup2 would
  // silently close whatever was open there. Copies made by dup2 do not have the close-on-exec
  // flag, so finding it set later proves that the check-in did it.
  HandedOverSockets() {
    first = 200;
    while (::fcntl(first, F_GETFD) >= 0 || ::fcntl(first + 1, F_GETFD) >= 0) ++first;
    for (int i = 0; i < 2; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::dup2(fd, first + i);
      ::close(fd);
    }
  }
  // The reply carries these same numbers and not duplicates, so they are closed here, once.
  ~HandedOverSockets() {
    ::close(first);
    ::close(first + 1);
  }
  int first;
};

TEST(LaunchJobTest, HandsOverEachDescriptorOnceCloseOnExec) {
  HandedOverSockets sockets;
  std::map<std::string, std::string> vars{{"LISTEN_PID", "77"},
                                          {"LISTEN_FDS", "2"},
                                          {"LISTEN_FDNAMES", "AgentListener:AgentListener"},
                                          {Vantrel::Platform::kJobLabelVariable, "com.vantrel.Ostrevan"}};
  // The lookup, the process id and the first descriptor are all passed in, so the test needs
  // neither real variables nor the fixed number 3. The id 77 only has to match LISTEN_PID.
  Vantrel::Platform::SystemdLaunchJob job(
      [&](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
      },
      77, sockets.first);
  auto reply = job.check_in("CheckIn");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error, 0);
  EXPECT_EQ(reply->label, "com.vantrel.Ostrevan");
  EXPECT_EQ(reply->sockets, (Sockets{{"AgentListener", {sockets.first, sockets.first + 1}}}));
  EXPECT_TRUE(::fcntl(sockets.first, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(sockets.first + 1, F_GETFD) & FD_CLOEXEC);

  // The variables in the map are unchanged and still include the label, so the refusal comes from
  // the job having been checked in once already.
  auto again = job.check_in("CheckIn");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error, ESRCH);
}

TEST(LaunchJobTest, DescriptorThatIsNotOpenFailsTheCheckIn) {
  // The variables are valid and match the process id, so parsing succeeds. The failure comes from
  // the descriptor, as 900 is expected not to be open.
  Vantrel::Platform::SystemdLaunchJob job(
      [](const std::string& name) -> std::optional<std::string> {
        if (name == "LISTEN_PID") return "77";
        if (name == "LISTEN_FDS") return "1";
        return std::nullopt;
      },
      77, 900);
  auto reply = job.check_in("CheckIn");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error, EBADF);
}

TEST(LaunchJobTest, PeerCredentialsOfSocketPair) {
  // Both ends are made by this process, so the peer seen from either of them is the process
  // itself.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto credentials = Vantrel::Platform::peer_credentials(pair[0]);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->pid, ::getpid());
  EXPECT_EQ(credentials->uid, ::getuid());
  EXPECT_EQ(credentials->gid, ::getgid());
  ::close(pair[0]);
  ::close(pair[1]);

  // A pipe is a valid descriptor but not a socket, so it has no peer to report.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(Vantrel::Platform::peer_credentials(pipe_fds[0]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_FALSE(Vantrel::Platform::peer_credentials(-1));
}

// Out of descriptors, pending clients are refused; once descriptors are free
// again, the next pending client is handed back to be served instead.
TEST(LaunchJobTest, RefusingPendingConnectionsStopsWhenDescriptorsAreFree) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "s").string();
  const Vantrel::Platform::UnixSocketResult listening = Vantrel::Platform::listen_unix_socket(path, 16);
  ASSERT_GE(listening.fd, 0);
  // A connect to a listening Unix socket succeeds as soon as the connection is queued, without an
  // accept. Both clients are therefore pending before anything is refused.
  const auto connect_client = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied into a zeroed address, so the path always ends in a
    // null.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  struct Case {
    const char* name;
    bool descriptors_short;
    std::size_t refused;
    bool handed_back;
  };
  for (const Case& c : {Case{"short of descriptors", true, 2, false}, Case{"descriptors free", false, 0, true}}) {
    SCOPED_TRACE(c.name);
    const int clients[] = {connect_client(), connect_client()};
    // The spare has to be set aside while numbers are still free; under the lowered limit there
    // would be none to get.
    int spare = Vantrel::Platform::reserve_descriptor();
    ASSERT_GE(spare, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> taken;
    if (c.descriptors_short) {
      // Every number up to the limit taken but the spare's.
      rlimit low = saved;
      // With a spare of 9 the limit becomes 10, so only the numbers 0 to 9 can be given out.
      low.rlim_cur = static_cast<rlim_t>(spare) + 1;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      // Duplicates fill every gap that is left until dup fails, and only giving up the spare can
      // then free a number.
      for (int fd = ::dup(listening.fd); fd >= 0; fd = ::dup(listening.fd)) taken.push_back(fd);
    }
    const Vantrel::Platform::RefusedConnections result =
        Vantrel::Platform::refuse_pending_connections(listening.fd, spare);
    // The limit and the numbers are given back before the checks, so a failing one cannot leave
    // the process short for later tests.
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result.refused, c.refused);
    EXPECT_EQ(result.accepted >= 0, c.handed_back);
    if (c.descriptors_short) {
      char byte = 0;
      // An end of file reads as 0, while a client still waiting in the queue would give -1.
      // MSG_DONTWAIT keeps that second case from blocking the test.
      for (int client : clients) EXPECT_EQ(::recv(client, &byte, 1, MSG_DONTWAIT), 0) << "refused: end of file";
    }
    Vantrel::Platform::close_descriptor(result.accepted);
    Vantrel::Platform::close_descriptor(spare);
    for (int client : clients) ::close(client);
    // What is left pending of this case goes before the next.
    int left_spare = -1;
    while (Vantrel::Platform::refuse_pending_connections(listening.fd, left_spare).accepted >= 0) {
    }
    Vantrel::Platform::close_descriptor(left_spare);
  }
  ::close(listening.fd);
}

// Runs inside the process that systemd-socket-activate starts (see below):
// checks in with the real environment and answers the waiting connection
// with what it received.
TEST(SocketActivationChild, Serve) {
  // In an ordinary run there is no listener to serve, so the test counts only when the variable
  // set by the activation test is present.
  if (!std::getenv("VANTREL_TEST_ACTIVATION_CHILD")) GTEST_SKIP() << "runs only when activated";
  auto reply = Vantrel::Platform::Env::host().launch_job()->check_in("CheckIn");
  ASSERT_TRUE(reply);
  std::string answer = "error=" + std::to_string(reply->error) + " label=" + reply->label.value_or("-");
  int listener = -1;
  if (reply->sockets) {
    for (const auto& [name, fds] : *reply->sockets) {
      answer += " " + name + "=" + std::to_string(fds.size());
      if (name == "AgentListener" && !fds.empty()) listener = fds[0];
    }
  }
  // Looked up after the check-in on purpose: the variables must be gone by then, so that programs
  // started later do not inherit them.
  answer += std::getenv("LISTEN_FDS") ? " env=kept" : " env=cleared";
  ASSERT_GE(listener, 0);
  // The connection that caused the activation is still queued on the listener, and this takes it.
  int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  ASSERT_EQ(::write(connection, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  ::close(connection);
}

TEST(LaunchJobTest, ActivatedBySystemdSocketActivate) {
  const char* tool = "/usr/bin/systemd-socket-activate";
  if (::access(tool, X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is not installed";
  VantrelTest::TempDir dir;
  const std::string path = (dir / "activate.sock").string();
  // The running test binary itself is used as the program to activate, with a filter that leaves
  // only the serving test.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string listen = "--listen=" + path;
  std::vector<std::string> args{tool,
                                listen,
                                "--fdname=AgentListener",
                                "-E",
                                std::string(Vantrel::Platform::kJobLabelVariable) + "=com.vantrel.Ostrevan",
                                "-E",
                                "VANTREL_TEST_ACTIVATION_CHILD=1",
                                self,
                                "--gtest_filter=SocketActivationChild.Serve"};
  // The pointers lead into the strings of args, which must therefore not change until the spawn is
  // done. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, tool, nullptr, nullptr, argv.data(), environ), 0);

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // The tool needs a moment to create its socket, and connecting fails until then, so the attempt
  // is repeated.
  bool connected = VantrelTest::wait_until(
      [&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0; });
  std::string answer;
  if (connected) {
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    // Each wait is limited to 10 seconds, so a child that never answers fails the test instead of
    // hanging it. The loop normally ends when the child closes the connection.
    while (::poll(&p, 1, 10000) > 0) {
      ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // Without an answer the child may still be waiting for a client, and the waitpid below would
  // never return. The assertions come after it so that the child is reaped however the test ends.
  if (!connected || answer.empty()) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(connected);
  EXPECT_EQ(answer, "error=0 label=com.vantrel.Ostrevan AgentListener=1 env=cleared");
  // The tool replaces itself with the program it activates, so this is the exit status of the
  // inner test run, and 0 means that its own assertions held too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
