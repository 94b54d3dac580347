// The built brisvane program in front of the SDK stand-in's REST side: an
// HTTP client on 127.0.0.1:6427 gets the signed-in simulated session's
// projects, and 401 once signed out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/sdk/SimulatedRESTService.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

// Runs the built bridge as a separate process and checks its HTTP answers against a simulated REST
// service living in the test. A request travels from a client thread over loopback TCP to the
// bridge, and the answer depends on the session last given to sessionDidChange. The lock must be
// held and the service listening before the bridge is spawned, and the main thread has to keep
// running the scheduler while a request is open.
extern char** environ;

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;

// Nothing here passes a port to the bridge, so the test has to use this one and cannot move to a
// free one.
constexpr int kBridgePort = 6427;

// Tries to bind the port and releases it at once. SO_REUSEADDR keeps leftover closed connections
// of an earlier run from counting as taken, while a listening program still makes the bind fail.
bool portFree() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kBridgePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// The whole response to a GET, or empty when none came.
std::string get(const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kBridgePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each read: after 30 seconds of silence read returns -1, the loop ends, and whatever has
  // arrived so far is returned.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string out;
  // A refused connection leaves `out` empty, which the caller takes as "not up yet" and tries
  // again.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" asks the server to hang up after its response, so the read loop ends at
    // end of file instead of waiting for the timeout.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(RESTBridgeProgramTest, TheBridgeServesTheSignedInSessionsProjects) {
  VantrelTest::testApplication();
  if (!portFree()) GTEST_SKIP() << "port " << kBridgePort << " is taken by another program";
  // The account's folder /tmp/vantrel-<uid> the bridge falls back to goes with it.
  const VantrelTest::PrivateMounts tmp({"/tmp"});
  VantrelTest::TempDir dir;
  // Lies under `run`, which the bridge gets as its XDG_RUNTIME_DIR, so both sides can meet in the
  // same folder.
  const std::string folder = (dir / "run/vantrel").string();
  std::filesystem::create_directories(folder);
  // A runtime directory must be accessible to its owner alone, whatever the umask left.
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

  // The application's side: its lock (so the bridge starts none) and the SDK's REST service.
  auto lock = acquire_single_instance_lock("com.Vantrel.Vantrel2", folder);
  ASSERT_NE(lock, nullptr);
  auto scheduler = std::make_shared<ManualScheduler>();
  std::string error;
  Json::Value scenario = *parseScenario(kDemoScenario, &error);
  scenario["server_folder"] = (dir / "server").string();
  auto sdk = std::make_shared<SimulatedSDK>(scheduler, scenario, nullptr);
  SimulatedRESTService service(sdk, scheduler, std::make_shared<UnixMessagePorts>(folder), &error);
  ASSERT_TRUE(service.listening()) << error;
  sdk->restProvider().sessionDidChange(sdk->makeSession("demo@vantrel.test"));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // rfind from position 0 tests for a prefix. Inherited values are dropped because a second
    // entry of the same name would leave it open which one the bridge reads.
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  VantrelTest::SpawnedProcess bridge({std::getenv("BRISVANE")}, VantrelTest::SpawnedProcess::Options()
                                                                   .with_env(env)
                                                                   .output_to((dir / "bridge.out").string())
                                                                   .stopped_by(SIGTERM));
  ASSERT_TRUE(bridge.started());

  // Our main loop answers while a client thread asks.
  const auto ask = [&](const std::string& path) {
    // Set after `response` is written, so the main loop can poll it without touching the string;
    // the join then makes the string ready to read.
    std::atomic<bool> done{false};
    std::string response;
    std::thread client([&] {
      response = get(path);
      done = true;
    });
    VantrelTest::run_until(
        *scheduler, [&] { return done.load(); }, 30s);
    client.join();
    return response;
  };
  std::string response;
  // The bridge needs time to start listening. Any response ends the wait, even an error status,
  // which the checks below then catch.
  ASSERT_TRUE(VantrelTest::wait_until([&] {
    response = ask("/v1/projects");
    return !response.empty();
  }, 60s)) << VantrelTest::TempDir::read(dir / "bridge.out");
  EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
  EXPECT_NE(response.find(R"("id":"w-1","name":"Album sessions")"), std::string::npos)
      << response;
  EXPECT_NE(response.find(R"("id":"w-2","name":"Film score")"), std::string::npos) << response;

  // The bridge keeps running, so the 401 shows that signing out takes effect without a restart.
  sdk->restProvider().sessionDidChange(nullptr);
  response = ask("/v1/projects");
  EXPECT_EQ(response.rfind("HTTP/1.1 401", 0), 0u) << response;
}

}  // namespace
