#include "platform/messageport/linux/UnixMessagePorts.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Vantrel::Platform {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> messages;
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
};

TEST(MessagePorts, MessagesArriveWholeWithTheirIds) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  Received received;
  auto port = ports.create_local("com.example.port", [&](int32_t id, const std::string& data) {
    std::lock_guard<std::mutex> lock(received.mutex);
    received.messages.emplace_back(id, data);
  });
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(ports.remote_exists("com.example.port"));
  const std::string big(MessagePorts::kMaxMessageBytes, 'x');
  EXPECT_EQ(ports.send("com.example.port", -7, "hello", 1s, 1s), MessagePortSendResult::kSuccess);
  EXPECT_EQ(ports.send("com.example.port", 0, "", 1s, 1s), MessagePortSendResult::kSuccess);
  EXPECT_EQ(ports.send("com.example.port", 1, big, 1s, 1s), MessagePortSendResult::kSuccess);
  EXPECT_EQ(ports.send("com.example.port", 1, big + "y", 1s, 1s), MessagePortSendResult::kTransportError);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return received.size() == 3; }));
  EXPECT_EQ(received.messages[0], (std::pair<int32_t, std::string>(-7, "hello")));
  EXPECT_EQ(received.messages[1], (std::pair<int32_t, std::string>(0, "")));
  EXPECT_EQ(received.messages[2].second.size(), big.size());

  // The folder is private to us.
  struct stat info;
  ASSERT_EQ(::stat((dir / "ports").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(MessagePorts, NoPortMeansInvalidAndATakenNameIsRefused) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  EXPECT_EQ(ports.send("missing", 1, "x", 1s, 1s), MessagePortSendResult::kIsInvalid);
  EXPECT_FALSE(ports.remote_exists("missing"));
  auto first = ports.create_local("name", [](int32_t, const std::string&) {});
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(ports.create_local("name", [](int32_t, const std::string&) {}, &error), nullptr);
  EXPECT_NE(error.find("taken"), std::string::npos);
  first.reset();
  // Gone with its owner, and the name can be had again.
  EXPECT_EQ(ports.send("name", 1, "x", 1s, 1s), MessagePortSendResult::kIsInvalid);
  EXPECT_NE(ports.create_local("name", [](int32_t, const std::string&) {}), nullptr);
  EXPECT_EQ(ports.create_local("../escape", [](int32_t, const std::string&) {}), nullptr);
}

TEST(MessagePorts, FolderOpenToOthersOrNotAFolderIsUnusable) {
  VantrelTest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  dir.write("file", "");
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  for (const char* name : {"open", "file", "link"}) {
    SCOPED_TRACE(name);
    UnixMessagePorts ports((dir / name).string());
    std::string error;
    EXPECT_EQ(ports.create_local("p", [](int32_t, const std::string&) {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST(MessagePorts, StalledAndForeignSendersAreDropped) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  Received received;
  auto port = ports.create_local("p", [&](int32_t id, const std::string& data) {
    std::lock_guard<std::mutex> lock(received.mutex);
    received.messages.emplace_back(id, data);
  });
  ASSERT_NE(port, nullptr);
  const std::string path = ports.socket_path("p");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());

  // Half a frame, then silence: the port closes the connection itself.
  const int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(stalled, "\0\0\0\5", 4), 4);
  char byte;
  EXPECT_EQ(::read(stalled, &byte, 1), 0);  // closed within the receive time-out
  ::close(stalled);

  if (::geteuid() == 0) {
    // Another user may reach the socket only through a folder it can enter;
    // open both for this check, the uid test must still hold.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod((dir / "ports").c_str(), 0711);
    ::chmod(path.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setuid(65534) != 0) _exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
      const char frame[] = {0, 0, 0, 1, 0, 0, 0, 9, 'z'};
      // The port may hang up before or after the frame is written.
      (void)!::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
      char b;
      _exit(::read(fd, &b, 1) <= 0 ? 0 : 5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  }
  EXPECT_EQ(ports.send("p", 2, "mine", 1s, 1s), MessagePortSendResult::kSuccess);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return received.size() >= 1; }));
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(received.messages[0].second, "mine");
}

}  // namespace
}  // namespace Vantrel::Platform
