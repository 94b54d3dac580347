#include "platform/messageport/linux/UnixMessagePorts.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Vantrel::Platform {
namespace {

using namespace std::chrono_literals;

// How long a send may take to connect and to have its frame taken: only a
// hang runs into it, so it is long enough for a loaded machine.
constexpr auto kWait = 30s;

struct Received {
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> messages;
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
  // A port callback that keeps what arrives here.
  MessagePorts::Callback recorder() {
    return [this](int32_t id, const std::string& data) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.emplace_back(id, data);
    };
  }
};

TEST(MessagePorts, MessagesArriveWholeWithTheirIds) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  Received received;
  auto port = ports.create_local("com.example.port", received.recorder());
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(ports.remote_exists("com.example.port"));
  const std::string big(MessagePorts::kMaxMessageBytes, 'x');
  EXPECT_EQ(ports.send("com.example.port", -7, "hello", kWait, kWait), MessagePortSendResult::kSuccess);
  EXPECT_EQ(ports.send("com.example.port", 0, "", kWait, kWait), MessagePortSendResult::kSuccess);
  EXPECT_EQ(ports.send("com.example.port", 1, big, kWait, kWait), MessagePortSendResult::kSuccess);
  EXPECT_EQ(ports.send("com.example.port", 1, big + "y", kWait, kWait), MessagePortSendResult::kTransportError);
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
  EXPECT_EQ(ports.send("missing", 1, "x", kWait, kWait), MessagePortSendResult::kIsInvalid);
  EXPECT_FALSE(ports.remote_exists("missing"));
  auto first = ports.create_local("name", [](int32_t, const std::string&) {});
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(ports.create_local("name", [](int32_t, const std::string&) {}, &error), nullptr);
  EXPECT_NE(error.find("taken"), std::string::npos);
  first.reset();
  // Gone with its owner, and the name can be had again.
  EXPECT_EQ(ports.send("name", 1, "x", kWait, kWait), MessagePortSendResult::kIsInvalid);
  EXPECT_NE(ports.create_local("name", [](int32_t, const std::string&) {}), nullptr);
  EXPECT_EQ(ports.create_local("../escape", [](int32_t, const std::string&) {}), nullptr);
}

// A peer started without XDG_RUNTIME_DIR listens in the account's folder
// only: a sender whose own folder has no such port finds it there, but only
// while that folder is ours alone.
TEST(MessagePorts, APortOnlyInTheFallbackFolderIsReachedWhileThatFolderIsPrivate) {
  VantrelTest::TempDir dir;
  const std::string session = (dir / "session").string();
  const std::string account = (dir / "account").string();
  UnixMessagePorts peer(account);
  Received received;
  auto port = peer.create_local("com.example.port", received.recorder());
  ASSERT_NE(port, nullptr);

  UnixMessagePorts ports(session, account);
  EXPECT_TRUE(ports.remote_exists("com.example.port"));
  EXPECT_EQ(ports.send("com.example.port", 5, "first", kWait, kWait), MessagePortSendResult::kSuccess);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return received.size() == 1; }));
  EXPECT_EQ(received.messages[0], (std::pair<int32_t, std::string>(5, "first")));
  EXPECT_EQ(ports.send("missing", 1, "x", kWait, kWait), MessagePortSendResult::kIsInvalid);
  EXPECT_FALSE(ports.remote_exists("missing"));

  // Without a fallback, or with one open to others, nothing is found.
  UnixMessagePorts alone(session);
  EXPECT_FALSE(alone.remote_exists("com.example.port"));
  EXPECT_EQ(alone.send("com.example.port", 1, "x", kWait, kWait), MessagePortSendResult::kIsInvalid);
  ASSERT_EQ(::chmod(account.c_str(), 0755), 0);
  UnixMessagePorts opened(session, account);
  EXPECT_FALSE(opened.remote_exists("com.example.port"));
  EXPECT_EQ(opened.send("com.example.port", 1, "x", kWait, kWait), MessagePortSendResult::kIsInvalid);
  ASSERT_EQ(::chmod(account.c_str(), 0700), 0);

  // A port in the sender's own folder comes first.
  Received own;
  auto ownPort = ports.create_local("com.example.port", own.recorder());
  ASSERT_NE(ownPort, nullptr);
  UnixMessagePorts fresh(session, account);
  EXPECT_EQ(fresh.send("com.example.port", 6, "second", kWait, kWait), MessagePortSendResult::kSuccess);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return own.size() == 1; }));
  EXPECT_EQ(own.messages[0], (std::pair<int32_t, std::string>(6, "second")));
  EXPECT_EQ(received.size(), 1u);
}

// A bridge started with XDG_RUNTIME_DIR reaches an application started
// without it through the fallback folder; the application answers to the
// bridge's port there, the only folder it knows.
TEST(MessagePorts, ALocalPortAlsoListensInTheFallbackFolderWhileThatFolderIsPrivate) {
  VantrelTest::TempDir dir;
  const std::string session = (dir / "session").string();
  const std::string account = (dir / "account").string();
  UnixMessagePorts bridge(session, account);
  UnixMessagePorts app(account);
  Received received;
  auto port = bridge.create_local("com.example.answers", received.recorder());
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(app.remote_exists("com.example.answers"));
  EXPECT_EQ(app.send("com.example.answers", 3, "from the app", kWait, kWait), MessagePortSendResult::kSuccess);
  EXPECT_EQ(bridge.send("com.example.answers", 4, "from the session", kWait, kWait), MessagePortSendResult::kSuccess);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return received.size() == 2; }));
  std::sort(received.messages.begin(), received.messages.end());
  EXPECT_EQ(received.messages[0], (std::pair<int32_t, std::string>(3, "from the app")));
  EXPECT_EQ(received.messages[1], (std::pair<int32_t, std::string>(4, "from the session")));

  // Both go with the port.
  port.reset();
  EXPECT_EQ(app.send("com.example.answers", 5, "x", kWait, kWait), MessagePortSendResult::kIsInvalid);
  EXPECT_NE(::access(app.socket_path("com.example.answers").c_str(), F_OK), 0);
  EXPECT_NE(::access(bridge.socket_path("com.example.answers").c_str(), F_OK), 0);

  struct Case {
    const char* name;
    mode_t account_mode;
    bool app_holds_the_name;  // a live port of the app's has the name there
  };
  const Case cases[] = {
      {"fallback folder open to others", 0755, false},
      {"name held there by a live port", 0700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received holder, own;
    std::unique_ptr<LocalMessagePort> held;
    if (c.app_holds_the_name) {
      held = app.create_local("com.example.answers", holder.recorder());
      ASSERT_NE(held, nullptr);
    }
    ASSERT_EQ(::chmod(account.c_str(), c.account_mode), 0);
    // The port itself is made all the same, in its own folder.
    auto ownPort = bridge.create_local("com.example.answers", own.recorder());
    ASSERT_EQ(::chmod(account.c_str(), 0700), 0);
    ASSERT_NE(ownPort, nullptr);
    EXPECT_EQ(UnixMessagePorts(session).send("com.example.answers", 6, "y", kWait, kWait), MessagePortSendResult::kSuccess);
    ASSERT_TRUE(VantrelTest::wait_until([&] { return own.size() == 1; }));
    // Nothing of the bridge's in the fallback folder: the holder keeps the name.
    UnixMessagePorts fresh(account);
    EXPECT_EQ(fresh.send("com.example.answers", 7, "z", kWait, kWait),
              c.app_holds_the_name ? MessagePortSendResult::kSuccess : MessagePortSendResult::kIsInvalid);
    if (c.app_holds_the_name) {
      ASSERT_TRUE(VantrelTest::wait_until([&] { return holder.size() == 1; }));
    }
    EXPECT_EQ(own.size(), 1u);
    ownPort.reset();
    // The holder's socket is left in place.
    EXPECT_EQ(fresh.remote_exists("com.example.answers"), c.app_holds_the_name);
  }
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
  // The port listens in the fallback folder too: the same checks hold there.
  UnixMessagePorts ports((dir / "ports").string(), (dir / "account").string());
  Received received;
  auto port = ports.create_local("p", received.recorder());
  ASSERT_NE(port, nullptr);
  for (const std::string& path : {ports.socket_path("p"), (dir / "account" / "p").string()}) {
    SCOPED_TRACE(path);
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
      ::chmod(path.substr(0, path.rfind('/')).c_str(), 0711);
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
  }
  EXPECT_EQ(ports.send("p", 2, "mine", kWait, kWait), MessagePortSendResult::kSuccess);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return received.size() >= 1; }));
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(received.messages[0].second, "mine");
}

// A receiver written against the wire format alone: it accepts on the
// socket path, reads frames and answers as `mode` says.
class RawReceiver {
 public:
  enum class Mode {
    kKeepOpen,        // one byte per frame, the connection stays open
    kHangUpAfterAck,  // one byte for the first frame, then hangs up
    kOneShot,         // reads one frame and hangs up without a byte
  };

  RawReceiver(const std::string& path, Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 16) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~RawReceiver() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  bool ok() const { return ok_; }
  int connections() const { return connections_.load(); }
  std::vector<int32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }

 private:
  static bool read_all(int fd, char* to, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd, to, n);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      for (;;) {
        unsigned char header[8];
        if (!read_all(fd, reinterpret_cast<char*>(header), 8)) break;
        const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
        const uint32_t id = (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
        std::string data(length, '\0');
        if (!read_all(fd, data.data(), length)) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ids_.push_back(static_cast<int32_t>(id));
        }
        if (mode_ == Mode::kOneShot) break;
        if (::send(fd, "\6", 1, MSG_NOSIGNAL) != 1 || mode_ == Mode::kHangUpAfterAck) break;
      }
      ::close(fd);
    }
  }

  Mode mode_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<int32_t> ids_;
  std::thread thread_;
};

TEST(MessagePorts, ConnectionsAreReusedAndOnesClosedByTheReceiverAreReplaced) {
  struct Case {
    const char* name;
    RawReceiver::Mode mode;
    int connections;  // for three messages one after another
  };
  const Case cases[] = {
      {"kept open", RawReceiver::Mode::kKeepOpen, 1},
      {"hung up after each answer", RawReceiver::Mode::kHangUpAfterAck, 3},
      {"one message per connection", RawReceiver::Mode::kOneShot, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    const std::string folder = (dir / "ports").string();
    ASSERT_EQ(ensure_private_folder(folder), "");
    RawReceiver receiver(folder + "/raw", c.mode);
    ASSERT_TRUE(receiver.ok());
    // Declared last: its open connection closes before the receiver stops.
    UnixMessagePorts ports(folder);
    for (int32_t id = 1; id <= 3; ++id) EXPECT_EQ(ports.send("raw", id, "m", kWait, kWait), MessagePortSendResult::kSuccess);
    // Each message arrives once, in order.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return receiver.ids().size() >= 3; }));
    EXPECT_EQ(receiver.ids(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(receiver.connections(), c.connections);
  }
}

TEST(MessagePorts, FramesOfOneConnectionAreEachAnsweredAndDelivered) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  Received received;
  auto port = ports.create_local("p", received.recorder());
  ASSERT_NE(port, nullptr);
  const std::string path = ports.socket_path("p");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // Two frames in one write, then the end: two answers, then the port hangs up.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const char frames[] = {0, 0, 0, 2, 0, 0, 0, 7, 'a', 'b', 0, 0, 0, 0, -1, -1, -1, -1};
  ASSERT_EQ(::send(fd, frames, sizeof frames, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frames));
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  std::string answers;
  char buffer[16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answers.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(answers.size(), 2u);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return received.size() == 2; }));
  EXPECT_EQ(received.messages[0], (std::pair<int32_t, std::string>(7, "ab")));
  EXPECT_EQ(received.messages[1], (std::pair<int32_t, std::string>(-1, "")));
}

TEST(MessagePorts, APortThatGoesAwayIsInvalidAndItsSuccessorIsReached) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  Received first, second;
  auto port = ports.create_local("p", first.recorder());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(ports.send("p", 1, "x", kWait, kWait), MessagePortSendResult::kSuccess);
  port.reset();
  // The connection kept open leads nowhere now: no port, at once.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ports.send("p", 2, "x", kWait, kWait), MessagePortSendResult::kIsInvalid);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait / 2);
  port = ports.create_local("p", second.recorder());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(ports.send("p", 3, "y", kWait, kWait), MessagePortSendResult::kSuccess);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return second.size() == 1; }));
  EXPECT_EQ(second.messages[0], (std::pair<int32_t, std::string>(3, "y")));
  EXPECT_EQ(first.size(), 1u);
}

// Connects to `path` as any sender of this account can; -1 when it cannot.
int connect_raw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // A read waits for the port's answer or hang-up, long enough for a loaded
  // machine, yet ends before a connection left idle would be closed.
  const timeval wait{20, 0};
  if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Senders that each declare the largest frame and then send one byte of it
// every `interval` from a thread of their own: always some progress, never
// a whole frame. Counts the connections the port has closed.
class Drippers {
 public:
  Drippers(const std::string& path, std::size_t count, std::chrono::milliseconds interval) {
    const unsigned char header[8] = {1, 0, 0, 0, 0, 0, 0, 1};  // 16 MiB, id 1
    static_assert(MessagePorts::kMaxMessageBytes == 1u << 24);
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = connect_raw(path);
      if (fd < 0) continue;
      fds_.push_back(fd);
      if (::send(fd, header, sizeof header, MSG_NOSIGNAL) != 8) return;
    }
    ok_ = fds_.size() == count;
    thread_ = std::thread([this, interval] { drip(interval); });
  }
  ~Drippers() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  bool ok() const { return ok_; }
  std::size_t closed() const { return closed_.load(); }

 private:
  void drip(std::chrono::milliseconds interval) {
    std::vector<bool> gone(fds_.size());
    const auto hung_up = [&](std::size_t i) {
      gone[i] = true;
      ++closed_;
    };
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!gone[i] && ::send(fds_[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1 && errno != EAGAIN) hung_up(i);
      }
      // The port answers no frame that is not whole: anything to read is its hang-up.
      const auto until = std::chrono::steady_clock::now() + interval;
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::vector<pollfd> open;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < fds_.size(); ++i) {
          if (gone[i]) continue;
          open.push_back(pollfd{fds_[i], POLLIN, 0});
          which.push_back(i);
        }
        if (::poll(open.data(), open.size(), 20) <= 0) continue;
        for (std::size_t k = 0; k < open.size(); ++k) {
          if (open[k].revents == 0) continue;
          char byte;
          const ssize_t n = ::recv(open[k].fd, &byte, 1, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN)) hung_up(which[k]);
        }
      }
    }
  }

  std::vector<int> fds_;
  bool ok_ = false;
  std::atomic<std::size_t> closed_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MessagePorts, DrippingSendersAreClosedInTimeAndHoldLittle) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  Received received;
  auto port = ports.create_local("p", received.recorder());
  ASSERT_NE(port, nullptr);
  constexpr std::size_t kSenders = 8;
  std::size_t most_held = 0;
  {
    Drippers drippers(ports.socket_path("p"), kSenders, 900ms);
    ASSERT_TRUE(drippers.ok());
    ASSERT_TRUE(VantrelTest::wait_until([&] { return local_port_usage(*port).connections == kSenders; }));
    // Within the time a frame of the largest size is given (each makes
    // progress, so only that closes them); 30 s only catches a hang.
    EXPECT_TRUE(VantrelTest::wait_until([&] {
      most_held = std::max(most_held, local_port_usage(*port).buffered_bytes);
      return drippers.closed() == kSenders;
    }));
  }
  // Each held about what it sent (a few bytes), not what it declared.
  EXPECT_LE(most_held, kSenders * 64 * 1024);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return local_port_usage(*port).connections == 0; }));
  EXPECT_EQ(local_port_usage(*port).buffered_bytes, 0u);
  EXPECT_EQ(ports.send("p", 2, "after", kWait, kWait), MessagePortSendResult::kSuccess);
  EXPECT_TRUE(VantrelTest::wait_until([&] { return received.size() == 1; }));
}

TEST(MessagePorts, APortHoldsABoundedNumberOfConnections) {
  VantrelTest::TempDir dir;
  UnixMessagePorts ports((dir / "ports").string());
  Received received;
  auto port = ports.create_local("p", received.recorder());
  ASSERT_NE(port, nullptr);
  const std::string path = ports.socket_path("p");
  const auto connections = [&] { return local_port_usage(*port).connections; };

  // Every place taken by a frame under way: one more connection is closed at once.
  {
    Drippers busy(path, kMaxPortConnections, 200ms);
    ASSERT_TRUE(busy.ok());
    ASSERT_TRUE(VantrelTest::wait_until([&] { return connections() == kMaxPortConnections; }));
    const int extra = connect_raw(path);
    ASSERT_GE(extra, 0);
    char byte;
    EXPECT_EQ(::recv(extra, &byte, 1, 0), 0);
    ::close(extra);
    EXPECT_EQ(busy.closed(), 0u);
    EXPECT_LE(connections(), kMaxPortConnections);
  }
  ASSERT_TRUE(VantrelTest::wait_until([&] { return connections() == 0; }));

  // Every place taken by an idle connection: the one idle longest makes room.
  std::vector<int> idle;
  for (std::size_t i = 0; i < kMaxPortConnections; ++i) {
    idle.push_back(connect_raw(path));
    ASSERT_GE(idle.back(), 0);
    ASSERT_TRUE(VantrelTest::wait_until([&] { return connections() == i + 1; }));
  }
  EXPECT_EQ(ports.send("p", 1, "through", kWait, kWait), MessagePortSendResult::kSuccess);
  EXPECT_TRUE(VantrelTest::wait_until([&] { return received.size() == 1; }));
  EXPECT_EQ(connections(), kMaxPortConnections);
  char byte;
  EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0);
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace Vantrel::Platform
