// The acceptor's idle timer and lifecycle, on real sockets and an event loop
// run by four threads.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "tests/agent/LaunchSocketTestHarness.h"
#include "tests/support/LogCapture.h"
#include "vantrel/diagnostic/Logger.h"

namespace {

using namespace VantrelTest;
using Clock = std::chrono::steady_clock;
using Vantrel::LaunchSocketAcceptor;
using Vantrel::LaunchSocketSession;

// Records when connections were accepted and when the idle timer fired.
struct IdleRecorder {
  std::mutex mutex;
  Clock::time_point last_accept{};
  Clock::time_point timed_out_at{};
  std::atomic<int> accepts{0};
  std::atomic<int> timeouts{0};

  LaunchSocketAcceptor::NewSessionCallback on_session() {
    return [this](std::shared_ptr<LaunchSocketSession>) {
      std::lock_guard<std::mutex> lock(mutex);
      last_accept = Clock::now();
      ++accepts;
    };
  }
  std::function<void()> on_timeout() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      timed_out_at = Clock::now();
      ++timeouts;
    };
  }
  Clock::duration idle_before_timeout() {
    std::lock_guard<std::mutex> lock(mutex);
    return timed_out_at - last_accept;
  }
};

class LaunchSocketAcceptorTest : public ::testing::Test {
 protected:
  TempDir dir;
  ListeningSocket listening{dir};
  IdleRecorder recorder;
  EventLoop loop{4};
};

constexpr auto kIdle = std::chrono::milliseconds(150);

TEST_F(LaunchSocketAcceptorTest, RefusesTheInvalidDescriptor) {
  try {
    LaunchSocketAcceptor acceptor(loop.io, -1, recorder.on_session(), recorder.on_timeout(), kIdle);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid file descriptor for launch socket.");
  }
}

TEST_F(LaunchSocketAcceptorTest, IdleTimeoutClosesOnceAndCallsBack) {
  const auto made = Clock::now();
  LaunchSocketAcceptor acceptor(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                kIdle);
  EXPECT_TRUE(acceptor.is_open());
  ASSERT_TRUE(wait_until([&] { return recorder.timeouts == 1; }));
  EXPECT_FALSE(acceptor.is_open());
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_GE(recorder.timed_out_at - made, kIdle);
  }
  EXPECT_EQ(recorder.accepts, 0);
}

TEST_F(LaunchSocketAcceptorTest, TimeoutOfZeroNeverCloses) {
  TempDir other_dir;
  ListeningSocket other(other_dir);
  IdleRecorder reference;
  LaunchSocketAcceptor never(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                             std::chrono::milliseconds(0));
  LaunchSocketAcceptor negative(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                std::chrono::milliseconds(-5));
  // Wait for an acceptor with a short idle time to go; the others stay.
  LaunchSocketAcceptor soon(loop.io, other.fd, reference.on_session(), reference.on_timeout(),
                            std::chrono::milliseconds(20));
  ASSERT_TRUE(wait_until([&] { return reference.timeouts == 1; }));
  EXPECT_FALSE(wait_until([&] { return recorder.timeouts > 0; }, kIdle));
  EXPECT_TRUE(never.is_open());
  EXPECT_TRUE(negative.is_open());
  Client client(listening.path);
  ASSERT_TRUE(wait_until([&] { return recorder.accepts == 1; }));
}

TEST_F(LaunchSocketAcceptorTest, EveryAcceptRestartsTheFullTimeout) {
  LaunchSocketAcceptor acceptor(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                kIdle);
  // Connections keep arriving for more than two idle periods, each well
  // inside one; the acceptor must stay open all that time.
  const auto until = Clock::now() + 2 * kIdle;
  std::vector<std::unique_ptr<Client>> clients;
  while (Clock::now() < until) {
    clients.push_back(std::make_unique<Client>(listening.path));
    const int expected = static_cast<int>(clients.size());
    ASSERT_TRUE(wait_until([&] { return recorder.accepts == expected; }));
    std::this_thread::sleep_for(kIdle / 5);  // spacing of the scenario, not a wait
  }
  EXPECT_EQ(recorder.timeouts, 0);
  EXPECT_TRUE(acceptor.is_open());
  // Connections left open do not keep it open.
  ASSERT_TRUE(wait_until([&] { return recorder.timeouts == 1; }));
  EXPECT_GE(recorder.idle_before_timeout(), kIdle);
  EXPECT_FALSE(acceptor.is_open());
}

TEST_F(LaunchSocketAcceptorTest, SleepStopsTheIdleClockAndWakeRestartsItInFull) {
  LaunchSocketAcceptor acceptor(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                kIdle);
  acceptor.set_asleep(true);
  EXPECT_FALSE(wait_until([&] { return recorder.timeouts > 0; }, 2 * kIdle));
  EXPECT_TRUE(acceptor.is_open());
  const auto woke = Clock::now();
  acceptor.set_asleep(false);
  ASSERT_TRUE(wait_until([&] { return recorder.timeouts == 1; }));
  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_GE(recorder.timed_out_at - woke, kIdle);
}

TEST_F(LaunchSocketAcceptorTest, WakeOnAClosedAcceptorOnlyCallsBackAgain) {
  LaunchSocketAcceptor acceptor(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                std::chrono::milliseconds(20));
  ASSERT_TRUE(wait_until([&] { return recorder.timeouts == 1; }));
  acceptor.set_asleep(true);
  acceptor.set_asleep(false);
  ASSERT_TRUE(wait_until([&] { return recorder.timeouts == 2; })) << recorder.timeouts;
  EXPECT_FALSE(acceptor.is_open());
}

TEST_F(LaunchSocketAcceptorTest, CloseStopsAcceptingQuietlyWithoutTimeoutCallback) {
  LogCapture capture;
  LaunchSocketAcceptor acceptor(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                std::chrono::milliseconds(20));
  acceptor.close();
  EXPECT_FALSE(acceptor.is_open());
  // The caller's descriptor is untouched: a client can still connect to it,
  // but nobody accepts.
  Client client(listening.path);
  EXPECT_FALSE(wait_until([&] { return recorder.accepts > 0 || recorder.timeouts > 0; },
                          std::chrono::milliseconds(100)));
  // The cancelled accept is a stop, not an error.
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& line : capture.raw_lines())
      if (line.find("accept cancelled") != std::string::npos) return true;
    return false;
  }));
  for (const LogLine& line : capture.finish()) EXPECT_NE(line.level, "ERROR") << line.text;
}

TEST_F(LaunchSocketAcceptorTest, ClosingCanRefuseLateClientsOnTheCallersDescriptor) {
  LaunchSocketSession::Limits limits;
  limits.stop_listening_on_close = true;
  struct Case {
    const char* name;
    bool by_idle_timeout;
  } cases[] = {{"close", false}, {"idle timeout", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListeningSocket own(dir, std::string("own-") + (c.by_idle_timeout ? "idle" : "close") + ".sock");
    LaunchSocketAcceptor acceptor(loop.io, own.fd, recorder.on_session(), recorder.on_timeout(),
                                  c.by_idle_timeout ? std::chrono::milliseconds(20) : std::chrono::milliseconds(0),
                                  limits);
    if (c.by_idle_timeout) {
      ASSERT_TRUE(wait_until([&] { return !acceptor.is_open(); }));
    } else {
      acceptor.close();
    }
    // `own.fd` is still open here, yet a late client is refused at once.
    EXPECT_THROW(Client client(own.path), std::runtime_error);
  }
}

TEST_F(LaunchSocketAcceptorTest, DestroyingWithWorkOutstandingIsSafe) {
  // Accepts and timer waits still pending when the acceptor goes must
  // complete without touching it.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto acceptor = std::make_unique<LaunchSocketAcceptor>(
        loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
        std::chrono::milliseconds(i % 3));
    Client client(listening.path);
    acceptor.reset();
  }
  // One acceptor afterwards still serves the same descriptor.
  const int before = recorder.accepts;
  LaunchSocketAcceptor acceptor(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                std::chrono::milliseconds(0));
  Client client(listening.path);
  EXPECT_TRUE(wait_until([&] { return recorder.accepts > before; }));
}

// Out of descriptors, a pending connection cannot be accepted: the acceptor
// refuses it at once (the client sees the connection end instead of waiting),
// waits a little before it tries again instead of failing in a busy loop, and
// serves new connections once descriptors are free again.
TEST_F(LaunchSocketAcceptorTest, AcceptFailingForWantOfDescriptorsRefusesAndPausesBeforeRetrying) {
  LogCapture capture;
  LaunchSocketAcceptor acceptor(loop.io, listening.fd, recorder.on_session(), recorder.on_timeout(),
                                std::chrono::milliseconds(0));
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  timeval limit{30, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, listening.path.data(), listening.path.size());

  // The log file is opened now: later there is no descriptor left to open it.
  Log::log_printf(Log::Error, Log::kMain, "descriptors about to run out");
  ASSERT_TRUE(wait_until([&] { return !capture.raw_lines().empty(); }));

  // Take every descriptor the lowered limit leaves: the next accept fails.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free) + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken{lowest_free};
  for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken.push_back(fd);
  const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  char byte = 0;
  const ssize_t got = ::recv(client, &byte, 1, 0);  // ends at once: refused
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window measured, not a wait
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(connected, 0);
  EXPECT_EQ(got, 0);
  ::close(client);
  EXPECT_EQ(recorder.accepts, 0);

  Client later(listening.path);
  EXPECT_TRUE(wait_until([&] { return recorder.accepts == 1; }));
  acceptor.close();
  const std::vector<LogLine> lines = capture.finish();
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
    return line.text.rfind("LaunchSocketAcceptor::do_accept error: ", 0) == 0;
  });
  EXPECT_GE(failures, 1);
  EXPECT_LE(failures, 10);
}

}  // namespace
