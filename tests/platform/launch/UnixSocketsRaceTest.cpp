// Starts of one account that meet at a dead socket's path at the same moment
// (two agents launched together): exactly one takes the path, the others are
// told it is in use, and the file at the path is the one the winner listens
// on. Judged dead, then removed by path, the socket a faster start had just
// made would otherwise go too, and two starts would both "succeed", one of
// them unreachable.
#include "platform/launch/LaunchJob.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using Vantrel::Platform::UnixSocketResult;
using Vantrel::Platform::UnixSocketStep;

// A socket bound at `path` and closed, as a killed agent leaves it.
void leave_dead_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(UnixSocketsRaceTest, OneOfManyStartsOverADeadSocketTakesThePath) {
  VantrelTest::TempDir dir;
  const std::string path = (dir / "agent.sock").string();
  constexpr int kStarts = 8;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    leave_dead_socket(path);
    std::vector<UnixSocketResult> results(kStarts);
    {
      std::vector<std::jthread> starts;
      for (auto& result : results) starts.emplace_back([&] { result = Vantrel::Platform::listen_unix_socket(path, 4); });
    }
    int winners = 0;
    struct stat at_path {};
    ASSERT_EQ(::lstat(path.c_str(), &at_path), 0);
    for (const UnixSocketResult& result : results) {
      if (result.failed == UnixSocketStep::kNone) {
        ++winners;
        EXPECT_EQ(result.file, (Vantrel::Platform::SocketFileIdentity{at_path.st_dev, at_path.st_ino}))
            << "the winner's file is not the one at the path";
      } else {
        EXPECT_EQ(result.failed, UnixSocketStep::kInUse) << Vantrel::Platform::error_text(result.error);
      }
      Vantrel::Platform::close_descriptor(result.fd);
    }
    EXPECT_EQ(winners, 1);
    ::unlink(path.c_str());
    if (HasFailure()) break;
  }
}

}  // namespace
