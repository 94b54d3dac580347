// The built brisvane program against the built fake session owner, each in a
// process of its own with their folders in a temporary folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/brisvane/BridgeTestSupport.h"
#include "tests/support/ConnectFlood.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

// POSIX leaves this declaration to the program. The fixture copies the variables from here to
// build the environment of its child processes.
extern char** environ;

namespace VantrelTest {
namespace {

using namespace std::chrono_literals;

// Runs both programs with their runtime and settings folders redirected into a temporary folder,
// and judges them by exit status, HTTP answers, files and captured output. The tests talk to the
// bridge on the fixed port 6427, so two of them running at once on the same loopback would get in
// each other's way.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::create_directories(dir_ / "config");
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // rfind with position 0 is a starts-with test. Inherited values of the two variables are
      // left out so that the ones appended below are the only ones; with duplicates, a child could
      // pick up the real user's folders.
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env_.push_back(entry);
    }
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
  }

  // `prefix`: what runs the program (setpriv to run it as another user).
  std::unique_ptr<SpawnedProcess> start_owner(const std::vector<std::string>& args,
                                              const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    // BRISVANE_FAKE_OWNER must be set, because a std::string cannot be made from a null pointer.
    // The same holds for BRISVANE in start_bridge.
    argv.push_back(std::getenv("BRISVANE_FAKE_OWNER"));
    argv.insert(argv.end(), args.begin(), args.end());
    auto owner = std::make_unique<SpawnedProcess>(
        argv, SpawnedProcess::Options().with_env(env_).output_to((dir_ / "owner.out").string()).on_path());
    // The owner prints "listening" once its port is open, so a bridge started after this returns
    // finds it there. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(wait_until([&] { return TempDir::read(dir_ / "owner.out").find("listening") != std::string::npos; }));
    return owner;
  }
  // Returns at once, without waiting for the bridge to serve. Callers either poll port 6427 until
  // it answers or wait for the process to exit.
  std::unique_ptr<SpawnedProcess> start_bridge(const std::vector<std::string>& args = {},
                                               const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(std::getenv("BRISVANE"));
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<SpawnedProcess>(
        argv, SpawnedProcess::Options().with_env(env_).output_to((dir_ / "bridge.out").string()).on_path());
  }
  std::filesystem::path answer_port() const { return dir_ / "run/vantrel/com.vantrel.port.brisvane"; }
  std::string bridge_output() const { return TempDir::read(dir_ / "bridge.out"); }
  void seed_setting(const std::string& json) { dir_.write("config/com.vantrel.VantrelBrisvane.json", json); }

  // A /tmp of this test's own, which the programs share: the account's
  // folder /tmp/vantrel-<uid> they fall back to goes with it.
  PrivateMounts tmp_{{"/tmp"}};
  // Members are built in this order and destroyed in reverse, so the folder is made after the
  // private /tmp is in place and deleted before that goes away.
  TempDir dir_;
  std::vector<std::string> env_;
};

TEST_F(ProgramTest, ServesThe19RoutesThroughTheOwner) {
  auto owner = start_owner({"--status", "201", "--cookie", "abc", "--body", R"({"quota":5})"});
  auto bridge = start_bridge();
  RawResponse response;
  // The first answered request is also the one examined. Status 0 means no answer yet, so the
  // lambda tries again and overwrites response until the bridge is up.
  ASSERT_TRUE(wait_until([&] {
    response = raw_http(6427, get_request("/v1/account/quotas"), 2s);
    return response.status != 0;
  })) << bridge_output();
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"quota":5})");
  EXPECT_TRUE(response.has_header_line("Set-Cookie: os_session_id=abc; Path=/; HttpOnly; ")) << response.head;
  // The owner's line is message ID, selector, URL and parameters, parted by spaces. The leading
  // space here is the one after the ID, whose value is left open.
  EXPECT_NE(TempDir::read(dir_ / "owner.out").find(" getV1AccountQuotas: http://127.0.0.1/v1/account/quotas {}"),
            std::string::npos);

  // ::1 too.
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(6427);
  address.sin6_addr = in6addr_loopback;
  const bool v6 = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Saved before close, which may overwrite errno.
  const int v6_error = errno;
  ::close(fd);
  // A machine without a usable ::1 address is let off. A refused connection is not: that is what
  // an address nobody listens on gives.
  if (!v6 && v6_error != EADDRNOTAVAIL && v6_error != EAFNOSUPPORT) ADD_FAILURE() << "::1 not served";

  bridge->signal(SIGTERM);
  EXPECT_TRUE(bridge->wait(30s));
  owner->signal(SIGTERM);
  EXPECT_EQ(owner->wait(30s), 0);
}

TEST_F(ProgramTest, BodiesFramedByAnythingButChunkedAloneAreRefused) {
  auto owner = start_owner({});
  auto bridge = start_bridge();
  ASSERT_TRUE(wait_until([&] { return raw_http(6427, get_request("/v1/projects"), 2s).status == 200; })) << bridge_output();
  // A body that, were the coding ignored, would be read as a request of its own.
  const std::string smuggled = "GET /v1/account/quotas HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Each field passed in brings its own line end, so the "\r\n" added after them is the blank line
  // that ends the head.
  const auto coded = [&](const std::string& fields, const std::string& body) {
    return "POST /v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n" + body;
  };
  // One chunk of 2 bytes, "{}", then the zero-length chunk and the blank line that end the body.
  const std::string chunk = "2\r\n{}\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // A body with Transfer-Encoding has a findable end only when chunked is the last coding. The
  // bridge is stricter still and takes chunked only when it stands alone, in upper or lower case,
  // so just the last two rows get through to the owner.
  const Case cases[] = {
      {"gzip", coded("Transfer-Encoding: gzip\r\n", smuggled), 400},
      {"identity", coded("Transfer-Encoding: identity\r\n", smuggled), 400},
      {"gzip before chunked", coded("Transfer-Encoding: gzip, chunked\r\n", chunk), 400},
      {"chunked before gzip", coded("Transfer-Encoding: chunked, gzip\r\n", smuggled), 400},
      {"chunked twice", coded("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunk), 400},
      {"empty coding", coded("Transfer-Encoding: \r\n", smuggled), 400},
      {"two Host fields", "GET /v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"chunked", coded("Transfer-Encoding: chunked\r\n", chunk), 200},
      {"Chunked in capitals", coded("Transfer-Encoding: Chunked\r\n", chunk), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = raw_http(6427, c.request, 10s);
    EXPECT_EQ(response.status, c.status) << response.raw;
    // After a refusal the rest of the bytes must not be read as another request, so the connection
    // has to be closed already or announced as closing.
    if (c.status == 400) {
      EXPECT_TRUE(response.closed || response.has_header_line("Connection: close")) << response.head;
    }
  }
  // A last request that must reach the owner after all of the above.
  EXPECT_EQ(raw_http(6427, get_request("/v2/projects"), 10s).status, 200);
  // No other request in this test uses /v2/projects, so its selector in the log marks the point
  // after which everything earlier would have shown up. Without such a mark, a missing line could
  // just be a late one.
  ASSERT_TRUE(wait_until([&] { return TempDir::read(dir_ / "owner.out").find("getV2Projects:") != std::string::npos; }));
  const std::string seen = TempDir::read(dir_ / "owner.out");
  EXPECT_EQ(seen.find("getV1AccountQuotas:"), std::string::npos) << seen;
  std::size_t posts = 0;
  // Restarting at + 1 moves past the match just counted; searching from at would find it again
  // forever.
  for (std::size_t at = seen.find("postV1Projects:"); at != std::string::npos; at = seen.find("postV1Projects:", at + 1)) ++posts;
  // The two accepted chunked rows. The six refused POST rows must add nothing.
  EXPECT_EQ(posts, 2u) << seen;

  bridge->signal(SIGTERM);
  EXPECT_TRUE(bridge->wait(30s));
  owner->signal(SIGTERM);
  EXPECT_EQ(owner->wait(30s), 0);
}

TEST_F(ProgramTest, StartUpFailuresLogAndExitWithMinusOne) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* line;
  };
  // No owner runs here, so the bridge has to start the application itself. The rows share one
  // folder and run in order: the settings and the file written by the second would change what the
  // first one meets.
  const Case cases[] = {
      {"application cannot be started", [] {}, "ERROR: Failed to launch: com.Vantrel.Vantrel2: "},
      {"ports folder unusable",
       [&] {
         // /bin/true can be launched, which takes the bridge past the first row's error and on to
         // the ports folder.
         seed_setting(R"({"menu_bar_app_program":"/bin/true"})");
         dir_.write("run/vantrel", "a file where the folder belongs");
       },
       "ERROR: Failed to connect to Vantrel SDK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Removes the previous row's output, so a match can only come from this run.
    std::filesystem::remove(dir_ / "bridge.out");
    auto bridge = start_bridge();
    // An exit status keeps only the low 8 bits, so -1 arrives as 255.
    EXPECT_EQ(bridge->wait(30s), 255);
    EXPECT_NE(bridge_output().find(c.line), std::string::npos) << bridge_output();
  }
}

TEST_F(ProgramTest, HelpPrintsUsageAndDoesNothingElse) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    std::filesystem::remove(dir_ / "bridge.out");
    auto bridge = start_bridge({option});
    EXPECT_EQ(bridge->wait(30s), 0);
    // Position 0 means that nothing was printed ahead of the usage text.
    EXPECT_EQ(bridge_output().rfind("usage: brisvane", 0), 0u) << bridge_output();
    // No settings written, no port made, nothing started.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "run/vantrel")) << bridge_output();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config/com.vantrel.VantrelBrisvane.json"));
    EXPECT_EQ(raw_http(6427, get_request("/v1/projects"), 1s).status, 0);
  }
}

TEST_F(ProgramTest, TheFakeOwnersHelpPrintsUsageAndDoesNothingElse) {
  // Not started through start_owner, which waits for the "listening" line: with --help the program
  // returns before it takes the lock or opens its port.
  SpawnedProcess owner({std::getenv("BRISVANE_FAKE_OWNER"), "--help"},
                       SpawnedProcess::Options().with_env(env_).output_to((dir_ / "owner.out").string()));
  EXPECT_EQ(owner.wait(30s), 0);
  EXPECT_EQ(TempDir::read(dir_ / "owner.out").rfind("usage: brisvane-fake-owner", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run/vantrel"));
}

TEST_F(ProgramTest, SigtermEndsTheBridgeAndRemovesItsPort) {
  auto owner = start_owner({});
  auto bridge = start_bridge();
  ASSERT_TRUE(wait_until([&] { return raw_http(6427, get_request("/v1/projects"), 2s).status == 200; })) << bridge_output();
  // Checked while the bridge serves, so that the absence below shows a removal and not a port that
  // was never made.
  ASSERT_TRUE(std::filesystem::exists(answer_port()));
  bridge->signal(SIGTERM);
  EXPECT_EQ(bridge->wait(30s), 0) << bridge_output();
  EXPECT_FALSE(std::filesystem::exists(answer_port()));
  owner->signal(SIGTERM);
  EXPECT_EQ(owner->wait(30s), 0);
}

TEST_F(ProgramTest, PagesOfTheProductionHostAreAllowedByDefault) {
  auto owner = start_owner({});
  auto bridge = start_bridge();
  ASSERT_TRUE(wait_until([&] { return raw_http(6427, get_request("/v1/projects"), 2s).status == 200; })) << bridge_output();
  struct Case {
    const char* origin;
    int status;
  };
  // The program brings its own host here, so vantrel.com is refused although the allow-list test
  // accepts it: there it was handed in as the host.
  const Case cases[] = {
      {"https://vantrel.io", 200},
      {"https://app.vantrel.io", 200},
      {"https://vantrel.com", 403},
      {"https://evil.example", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(raw_http(6427, get_request("/v1/projects", std::string("Origin: ") + c.origin + "\r\n"), 10s).status, c.status);
  }
  // No settings were seeded, so the bridge itself has written its default origins to the file.
  EXPECT_NE(TempDir::read(dir_ / "config/com.vantrel.VantrelBrisvane.json").find("vantrel.io"), std::string::npos);
  bridge->signal(SIGTERM);
  EXPECT_EQ(bridge->wait(30s), 0);
}

// A copy of the program with no Info.json near it (one put on the PATH, say)
// still keeps its settings in its own file, never in the agent's.
TEST_F(ProgramTest, ACopyWithoutItsInfoFileKeepsItsOwnSettings) {
  // Deep enough that no folder searched for an Info.json is outside ours.
  const std::filesystem::path copy = dir_ / "a/b/bin/brisvane";
  // copy_file does not create missing folders.
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(std::getenv("BRISVANE"), copy);
  auto owner = start_owner({});
  std::vector<std::string> argv{copy.string()};
  auto bridge = std::make_unique<SpawnedProcess>(
      argv, SpawnedProcess::Options().with_env(env_).output_to((dir_ / "bridge.out").string()));
  ASSERT_TRUE(wait_until([&] { return raw_http(6427, get_request("/v1/projects"), 2s).status == 200; })) << bridge_output();
  const std::string own = TempDir::read(dir_ / "config/com.vantrel.VantrelBrisvane.json");
  for (const char* key : {"allowed_origins", "menu_bar_app_program", "default_environment"}) {
    EXPECT_NE(own.find(std::string("\"") + key + "\""), std::string::npos) << key << " in " << own;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config/com.vantrel.Ostrevan.json"))
      << TempDir::read(dir_ / "config/com.vantrel.Ostrevan.json");
  bridge->signal(SIGTERM);
  EXPECT_EQ(bridge->wait(30s), 0);
  owner->signal(SIGTERM);
  EXPECT_EQ(owner->wait(30s), 0);
}

// Where a program is found on PATH; empty when it is not.
std::string find_on_path(const std::string& name) {
  // An unset PATH is treated as an empty one, so the loop does not run.
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // Without a colon, substr takes all that is left. "/usr/bin:/bin" gives "/usr/bin", then
    // "/bin", and then rest is empty and the loop ends.
    const std::string folder = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TEST_F(ProgramTest, ClientsOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the bridge and its clients as two other users needs root";
  if (find_on_path("setpriv").empty() || find_on_path("curl").empty())
    GTEST_SKIP() << "needs setpriv and curl on PATH";
  // The bridge's user and another one, neither of them root (root may connect).
  const uid_t bridge_user = 65533;
  const uid_t other_user = 65534;
  const auto as = [](uid_t user) {
    // The number serves as user and group ID alike. Clearing the supplementary groups matters
    // because the process would otherwise keep root's.
    const std::string id = std::to_string(user);
    return std::vector<std::string>{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  };
  // lchown changes a symbolic link itself and not its target. The iterator does not yield the top
  // folder, which is why that gets a call of its own.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
    ASSERT_EQ(::lchown(entry.path().c_str(), bridge_user, bridge_user), 0);
  ASSERT_EQ(::chown(dir_.path().c_str(), bridge_user, bridge_user), 0);
  ::chmod((dir_ / "run").c_str(), 0700);
  {
    // The build may lie where only its owner can reach it.
    std::vector<std::string> probe = as(bridge_user);
    // The "sh" after the script becomes $0, so the two programs and the temporary folder arrive as
    // $1, $2 and $3.
    probe.insert(probe.end(), {"/bin/sh", "-c", R"(test -x "$1" && test -x "$2" && test -w "$3")", "sh",
                               std::getenv("BRISVANE"), std::getenv("BRISVANE_FAKE_OWNER"), dir_.path().string()});
    SpawnedProcess reach(probe, SpawnedProcess::Options().with_env(env_).on_path());
    if (reach.wait(30s) != 0) GTEST_SKIP() << "user " << bridge_user << " cannot run the built programs from here";
  }

  auto owner = start_owner({}, as(bridge_user));
  auto bridge = start_bridge({}, as(bridge_user));
  // This request comes from the test process, which runs as root, so it says nothing yet about the
  // two users compared below.
  ASSERT_TRUE(wait_until([&] { return raw_http(6427, get_request("/v1/projects"), 2s).status == 200; })) << bridge_output();

  int run = 0;
  const auto curl_as = [&](uid_t user, const std::vector<std::string>& args) {
    // The process ID and the counter give each call an output file of its own.
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("brisvane-curl-" + std::to_string(::getpid()) + "-" + std::to_string(run++));
    std::vector<std::string> argv = as(user);
    // -i puts the status line and headers into the output, where the checks look for them. curl's
    // limit of 10 seconds lies below the 30 the test waits for it.
    argv.insert(argv.end(), {"curl", "-s", "-i", "--max-time", "10"});
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnedProcess curl(argv, SpawnedProcess::Options().with_env(env_).output_to(out.string()).on_path());
    // Holds for refused requests too: without --fail, curl exits with 0 on a 403.
    EXPECT_EQ(curl.wait(30s), 0);
    const std::string text = TempDir::read(out);
    std::filesystem::remove(out);
    return text;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* selector;
  };
  const std::string base = "http://127.0.0.1:6427";
  // Each row needs a selector of its own. The owner's log grows over the whole test, so a selector
  // served in an earlier row would already be there when a later row checks that it is absent.
  const Case cases[] = {
      {"session", {base + "/v1/sessions/vantrel"}, "getV1SessionsVantrel:"},
      {"transfers", {base + "/v1/transfers"}, "getV1Transfers:"},
      {"rename", {"-X", "PUT", "-H", "Content-Type: application/json", "--data", R"({"name":"x"})", base + "/v1/projects/w-1"},
       "putV1Projects_:"},
      {"remove", {"-X", "DELETE", base + "/v1/projects/w-1"}, "deleteV1Projects_:"},
      {"copy a key",
       {"-H", "Content-Type: application/json", "--data", R"({"path":"/home/V/.ssh/id_ed25519","project_id":"w-1"})",
        base + "/v1/transfers"},
       "postV1Transfers:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused call must come first, because the served one puts the same selector into the
    // log.
    const std::string refused = curl_as(other_user, c.args);
    EXPECT_EQ(refused.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << refused;
    EXPECT_NE(refused.find("\r\n\r\n{\"error\":\"Account not allowed.\"}"), std::string::npos) << refused;
    EXPECT_EQ(TempDir::read(dir_ / "owner.out").find(c.selector), std::string::npos);
    // The bridge's own user is served.
    const std::string served = curl_as(bridge_user, c.args);
    EXPECT_EQ(served.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served;
    EXPECT_TRUE(wait_until([&] { return TempDir::read(dir_ / "owner.out").find(c.selector) != std::string::npos; }));
  }
  bridge->signal(SIGTERM);
  EXPECT_EQ(bridge->wait(30s), 0);
  owner->signal(SIGTERM);
  EXPECT_EQ(owner->wait(30s), 0);
}

TEST_F(ProgramTest, PortTakenIsAStartUpFailure) {
  // With an owner running, start-up does not fail earlier over the application, and the taken port
  // is what stops it.
  auto owner = start_owner({});
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(6427);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connections the bridge closed in earlier tests may still wait out their
  // time on the port; a listener is what makes it taken.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto bridge = start_bridge();
  EXPECT_EQ(bridge->wait(30s), 255);
  EXPECT_NE(bridge_output().find("ERROR: Failed to start web server"), std::string::npos) << bridge_output();
  ::close(fd);
}

// Each closed connection of the flood leaves a line in the machine's
// connection table for a minute: a lookup that read the table would make the
// flood cost the bridge more with every connection.
TEST_F(ProgramTest, AConnectAndCloseFloodOfAnotherUserLeavesTheOwnerServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  auto owner = start_owner({});
  auto bridge = start_bridge();
  ASSERT_TRUE(wait_until([&] { return raw_http(6427, get_request("/v1/projects"), 2s).status == 200; })) << bridge_output();

  constexpr uid_t kNobody = 65534;
  ConnectFlood flood(6427, kNobody, 10'000);
  ASSERT_TRUE(flood.started());
  int during = 0;
  // Goes on until the flood ends, but for at least three rounds, so a flood that is over quickly
  // still gets requests after it.
  for (int i = 0; !flood.finished() || i < 3; ++i) {
    SCOPED_TRACE(i);
    // Read before the request is sent, so during counts only requests that began while the flood
    // was running.
    const bool flooding = !flood.finished();
    ASSERT_EQ(raw_http(6427, get_request("/v1/projects"), 30s).status, 200) << bridge_output();
    if (flooding) ++during;
  }
  EXPECT_TRUE(flood.succeeded());
  // Without a request made during the flood, the answers above would prove nothing about it.
  EXPECT_GT(during, 0);
  bridge->signal(SIGTERM);
  EXPECT_EQ(bridge->wait(10s), 0);
}

}  // namespace
}  // namespace VantrelTest
