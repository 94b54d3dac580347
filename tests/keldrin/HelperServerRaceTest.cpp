// The listener in-process under load: many clients, pipelined requests,
// installs sharing a progress id, clients that never read their replies, and
// a stop while connections are open.
#include "keldrin/HelperServer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "keldrin/HelperClient.h"
#include "keldrin/HelperProtocol.h"
#include "platform/launch/LaunchJob.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/keldrin/NeverReadingClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Vantrel::Keldrin {
namespace {

using namespace std::chrono_literals;

// Gives each test a running server in this process, on a socket in a temporary folder of its own,
// with a scripted child runner and a fake user database. Tests that need other settings stop this
// server and put another in server_. Members are destroyed in reverse order, so server_ goes
// before the environment and the folder it works with.
class HelperServerRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.config.allowed_roots = {(dir_.path() / "root").string()};
    std::filesystem::create_directories(dir_.path() / "root");
    // The pipelining test sends 220 requests on one connection, far more than this.
    env_.config.max_requests_per_connection = 4;
    env_.config.workers = 4;
    // The fake runner plays the installer and prints these progress lines. The package the
    // requests name, /tmp/p.deb, is not created by the tests.
    runner_->script({"installer:%50\n", "installer:%75\n"}, {true, false, 0, 0});
    platform_.users->add_user({0, 0, "root", "/root"});
    auto made = Vantrel::Platform::listen_unix_socket(socket_, 64);
    // A fatal failure here ends SetUp while server_ is still null. GoogleTest then does not run
    // the test body, which would use it.
    ASSERT_GE(made.fd, 0) << made.error;
    server_ = std::make_unique<HelperServer>(made.fd, env_);
    server_->start();
  }

  VantrelTest::TempDir dir_;
  std::string socket_ = (dir_.path() / "s").string();
  Platform::FakeEnv platform_;  // before env_, which takes its services from it
  // Refers to the pointer inside platform_, so it must be declared after it. env_ takes the same
  // runner, which is why script() and runs() concern the server's own children.
  const std::shared_ptr<Platform::FakeChildProcessRunner>& runner_ = platform_.children;
  HelperEnvironment env_{platform_};
  std::unique_ptr<HelperServer> server_;
};

// Stores the operation's name under the request key, replacing a value already there. The
// dictionary is taken by value, so the caller's own is not changed.
HelperDictionary request(const char* name, HelperDictionary more = {}) {
  more[kVantrelHelperToolRequest] = std::string(name);
  return more;
}

TEST_F(HelperServerRaceTest, ManyClientsEachGetOneReplyPerRequest) {
  constexpr int kClients = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is copied because it changes and goes out of scope while the threads run. What is captured
    // by reference outlives them, as they are joined below.
    clients.emplace_back([&, c] {
      auto client = HelperClient::connect(socket_, nullptr, ::geteuid());
      if (!client) {
        ++failures;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        // Client and round are both in the name, as in "d3-17", so no folder is made twice or
        // deleted by another client.
        std::string path = (dir_.path() / "root" / ("d" + std::to_string(c) + "-" + std::to_string(round))).string();
        auto made = client->call(request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, path},
                                                                   {kVantrelHelperToolFileMode, std::int64_t{0755}}}), 30s);
        auto removed = client->call(request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, path}}), 30s);
        auto installed = client->call(request(kVantrelHelperToolInstaller,
                                              {{kVantrelHelperToolPkgPath, std::string("/tmp/p.deb")},
                                               {kVantrelHelperToolProgressGUID, std::string("shared")}}), 30s);
        // Every client uses the id "shared", so other installs may be starting or ending under it
        // at this moment. The query must give code 0 in any case; its fraction is not checked.
        auto progress = client->call(request(kVantrelHelperToolGetPercentCompleted,
                                             {{kVantrelHelperToolProgressGUID, std::string("shared")}}), 30s);
        // The null checks come first, so that no empty reply is dereferenced. A round adds at most
        // one failure, however many of its four calls went wrong.
        if (!made || !removed || !installed || !progress || get_int64(*made, kVantrelHelperToolErrorCode) != 0 ||
            get_int64(*removed, kVantrelHelperToolErrorCode) != 0 ||
            get_int64(*installed, kVantrelHelperToolErrorCode) != 0 ||
            get_int64(*progress, kVantrelHelperToolErrorCode) != 0) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Each install's entry goes just after its reply is written.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return !env_.progress.fraction("shared"); }, 30s));
}

TEST_F(HelperServerRaceTest, PipelinedRequestsBeyondTheCapStillGetExactlyOneReply) {
  auto client = HelperClient::connect(socket_, nullptr, ::geteuid());
  ASSERT_TRUE(client);
  constexpr int kRequests = 200;
  std::set<std::uint64_t> sent;
  // No reply is read until all requests are out: 200 for folders and 20 progress queries, one
  // whenever i is a multiple of 10.
  for (int i = 0; i < kRequests; ++i) {
    std::string path = (dir_.path() / "root" / ("p" + std::to_string(i))).string();
    sent.insert(*client->send(request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, path}})));
    if (i % 10 == 0) {
      sent.insert(*client->send(request(kVantrelHelperToolGetPercentCompleted, {{kVantrelHelperToolProgressGUID, std::string()}})));
    }
  }
  // A multiset counts a repeated id. If one request got two replies, the loop would stop at 220
  // replies with at most 219 different ids, and the comparison with sent would fail.
  std::multiset<std::uint64_t> replied;
  while (replied.size() < sent.size()) {
    auto reply = client->receive(30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->values.count(kVantrelHelperToolErrorCode), 1u);
    auto code = get_int64(reply->values, kVantrelHelperToolErrorCode);
    // Which requests exceed the cap depends on timing, so success and the refusal -1 are both
    // accepted.
    EXPECT_TRUE(code == 0 || code == -1);
    replied.insert(reply->request_id);
  }
  EXPECT_EQ(std::set<std::uint64_t>(replied.begin(), replied.end()), sent);
  EXPECT_EQ(replied.size(), sent.size());
  // An extra reply would turn up here; 100 ms of silence is taken to mean there is none.
  EXPECT_FALSE(client->receive(100ms));
}

TEST_F(HelperServerRaceTest, ClientsThatNeverReadHoldOnlyTheirOwnConnections) {
  // One worker: a reply that waits on its peer holds every other caller.
  server_->stop();
  env_.config.workers = 1;
  const std::string socket = (dir_.path() / "one-worker").string();
  auto made = Vantrel::Platform::listen_unix_socket(socket, 64);
  ASSERT_GE(made.fd, 0) << made.error;
  server_ = std::make_unique<HelperServer>(made.fd, env_);
  server_->start();

  // The folder lies beside the allowed root, not below it, so the request is turned down with a
  // reply and creates nothing, however often it is sent.
  const HelperDictionary refused =
      request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, (dir_.path() / "outside").string()}});
  std::vector<std::unique_ptr<VantrelTest::NeverReadingClient>> stuck;
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(std::make_unique<VantrelTest::NeverReadingClient>(
        HelperClient::connect(socket, nullptr, ::geteuid()), refused));
    ASSERT_TRUE(stuck.back()->connected());
  }
  // Takes a pointer to a const member function, so one check serves both held and, at the end,
  // ended. It is true only when all three clients agree.
  const auto all = [&](bool (VantrelTest::NeverReadingClient::*state)() const) {
    return std::all_of(stuck.begin(), stuck.end(), [&](const auto& client) { return (*client.*state)(); });
  };
  // The next client connects after this wait. Otherwise its answers could come before the others
  // are stuck and would show nothing.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return all(&VantrelTest::NeverReadingClient::held); }, 60s));
  // Another client is answered meanwhile.
  auto client = HelperClient::connect(socket, nullptr, ::geteuid());
  ASSERT_TRUE(client);
  // Each call waits for its answer, so the only worker must come free five times although nobody
  // reads the other clients' replies.
  for (int round = 0; round < 5; ++round) {
    std::string path = (dir_.path() / "root" / ("beside" + std::to_string(round))).string();
    auto answer = client->call(request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, path}}), 30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(get_int64(*answer, kVantrelHelperToolErrorCode), 0);
  }
  // Each stuck connection is hung up on once a reply to it could not go out.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return all(&VantrelTest::NeverReadingClient::ended); }, 60s));
}

TEST_F(HelperServerRaceTest, StopWhileClientsAreConnectedAndSending) {
  std::atomic<bool> running{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      auto client = HelperClient::connect(socket_, nullptr, ::geteuid());
      // The loop ends when there is no connection, when running is cleared or when the connection
      // is closed. A call without a reply gives up after 1 s, so the threads can be joined. Its
      // result is ignored because stop may cut it off.
      while (client && running.load() && !client->closed()) {
        client->call(request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, std::string("/tmp/p.deb")}}), 1s);
      }
    });
  }
  // Twenty recorded runs show that requests are flowing. Without this wait, stop could come before
  // any client has connected.
  EXPECT_TRUE(VantrelTest::wait_until([&] { return runner_->runs().size() >= 20; }, 30s));
  server_->stop();
  // Cleared only after stop has returned, so that clients go on sending while it works.
  running = false;
  for (auto& t : clients) t.join();
}

TEST_F(HelperServerRaceTest, AnOperationThatThrowsStillEndsSoStopDoesNotWaitForItsPeer) {
  server_->stop();
  const std::string socket = (dir_.path() / "throwing").string();
  auto made = Vantrel::Platform::listen_unix_socket(socket, 64);
  ASSERT_GE(made.fd, 0) << made.error;
  const std::string throwing = (dir_.path() / "root" / "throws").string();
  // One worker: the short requests of a connection run one at a time, in the order sent.
  env_.config.workers = 1;
  server_ = std::make_unique<HelperServer>(
      made.fd, env_,
      [throwing](HelperEnvironment& env, HelperOperation operation, const HelperDictionary& values, const Caller& caller) {
        // A request without a source path gives an empty optional, which never equals the string,
        // so it goes on to run_operation like every other path.
        if (get_string(values, kVantrelHelperToolSrcPath) == throwing) throw std::runtime_error("thrown past the reply");
        return run_operation(env, operation, values, caller);
      });
  server_->start();

  auto client = HelperClient::connect(socket, nullptr, ::geteuid());
  ASSERT_TRUE(client);
  // Uses send, not call: the operation throws before it has a result, so the test does not wait
  // for a reply to it.
  ASSERT_TRUE(client->send(request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, throwing}})));
  // Served after it, on the same connection.
  auto after = client->call(
      request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, (dir_.path() / "root" / "after").string()}}), 30s);
  // An answer here shows that the only worker survived the exception and took the next request.
  ASSERT_TRUE(after);
  EXPECT_EQ(get_int64(*after, kVantrelHelperToolErrorCode), 0);

  // The peer stays connected: stop ends its connection once nothing runs.
  auto stopped = std::async(std::launch::async, [&] { server_->stop(); });
  // stop runs on another thread so that this wait can be limited. The outcome is noted before the
  // client is dropped, since a stop that had been waiting for its peer could then finish and look
  // timely.
  const bool in_time = stopped.wait_for(30s) == std::future_status::ready;
  client.reset();  // lets a stop that waits for the peer end
  EXPECT_TRUE(in_time) << "stop() waited for the peer of an operation that threw";
  // The destructor of a future made by std::async waits for its task, so leaving the test with
  // stop still hanging would block for ever.
  if (stopped.wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "stop() hangs after an operation threw\n");
    std::abort();  // the test cannot go on past a server that never stops
  }
}

}  // namespace
}  // namespace Vantrel::Keldrin
