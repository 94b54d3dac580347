// The agent's socket at its fixed path in /var/tmp, which every account of
// the machine shares, end to end with the real program: what a closed
// terminal leaves there, what another account's agent (live, or killed with
// SIGKILL) makes of a start, and what scripts/run makes of one. Accounts of
// the test's own are added in a private view of /etc; root's agent writes
// into private views of /var/log and /var/lib, and every agent meets the
// others in a private /var/tmp. Needs root and a mount namespace; skips with
// the reason otherwise.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/agent/e2e/AgentHarness.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace VantrelTest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's accounts; root is the third.
constexpr uid_t kAlice = 4261;
constexpr uid_t kBob = 4262;
constexpr const char* kAliceName = "ostrevan-alice";
constexpr const char* kBobName = "ostrevan-bob";
// Where root's agent logs (root's folders are the machine's).
constexpr const char* kRootLog = "/var/log/Vantrel/ostrevan.log";

std::string read_file(const fs::path& path) { return TempDir::read(path); }

void write_file(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

std::string with_line(std::string text, const std::string& line) {
  if (!text.empty() && text.back() != '\n') text += "\n";
  return text + line + "\n";
}

bool socket_file_exists() {
  struct stat info {};
  return ::lstat(kUserSocketPath, &info) == 0;
}

std::string account_of(uid_t uid) { return uid == 0 ? "root" : uid == kAlice ? kAliceName : kBobName; }

// One agent of `uid` (root's with --force, as scripts/run starts it).
struct Agent {
  explicit Agent(uid_t uid, bool own_terminal = false)
      : home(uid, uid),
        process(home, uid == 0 ? std::vector<std::string>{"--force"} : std::vector<std::string>{}, {}, uid != 0,
                own_terminal),
        log(uid == 0 ? fs::path(kRootLog) : home.log_file()) {}

  // Whether it came up and listens; a failed start is reported.
  bool listening() {
    if (!wait_until([&] { return answers(kUserSocketPath) || !process.running(); }, 60s)) return false;
    EXPECT_TRUE(process.running()) << process.output();
    return process.running();
  }

  // An orderly stop, which every agent a test leaves running gets: sanitizer
  // findings at the end show up as its status.
  void stop() {
    if (!process.running()) return;
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait_exit(30s), std::optional<int>(0)) << process.output();
  }

  std::string log_text() const { return read_file(log); }

  AgentHome home;
  AgentProcess process;
  fs::path log;
};

class SharedSocket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_reason_ = "needs root: the agents run as accounts of the test's own";
      return;
    }
    const std::string passwd = read_file("/etc/passwd");
    const std::string group = read_file("/etc/group");
    // /etc without the user database, which the test writes afresh; /var/log
    // and /var/lib without the folders root's agent makes there.
    mounts_ = std::make_unique<PrivateMounts>(
        std::vector<std::string>{"/var/tmp"}, std::vector<std::string>{"/etc", "/var/log", "/var/lib"},
        [](const std::string& name) { return name == "passwd" || name == "group" || name == "Vantrel"; });
    if (!mounts_->mounted()) {
      skip_reason_ = "no private /var/tmp and view of /etc: " + mounts_->why();
      return;
    }
    std::string users = passwd;
    std::string groups = group;
    for (const auto& [uid, name] : {std::pair{kAlice, kAliceName}, std::pair{kBob, kBobName}}) {
      const std::string id = std::to_string(uid);
      users = with_line(users, std::string(name) + ":x:" + id + ":" + id + "::/nonexistent:/usr/sbin/nologin");
      groups = with_line(groups, std::string(name) + ":x:" + id + ":");
    }
    write_file("/etc/passwd", users);
    write_file("/etc/group", groups);
    const struct passwd* alice = ::getpwuid(kAlice);
    if (!alice || alice->pw_name != std::string(kAliceName)) skip_reason_ = "the test's accounts are not seen";
  }
  static void TearDownTestSuite() { mounts_.reset(); }

  void SetUp() override {
    ASSERT_FALSE(ostrevan_path().empty()) << "OSTREVAN names no program";
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_FALSE(socket_file_exists()) << "the private /var/tmp holds " << kUserSocketPath;
  }
  void TearDown() override {
    if (socket_file_exists()) ::unlink(kUserSocketPath);
  }

  static inline std::unique_ptr<PrivateMounts> mounts_;
  static inline std::string skip_reason_;
};

// Closing the terminal that runs the agent (or SIGHUP by hand) stops it in
// order: killed by the signal, it would leave its socket file in /var/tmp,
// where no other account may remove it, and every other account's agent
// would be refused until its owner came back.
TEST_F(SharedSocket, AHangUpEndsTheAgentInOrderAndAnotherAccountStartsAfter) {
  struct Case {
    const char* name;
    bool own_terminal;  // hung up by closing its terminal, else by kill -HUP
  };
  const Case cases[] = {{"kill -HUP", false}, {"its terminal closed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Agent alice(kAlice, c.own_terminal);
      ASSERT_TRUE(alice.listening());
      if (c.own_terminal) {
        alice.process.close_terminal();
      } else {
        alice.process.signal(SIGHUP);
      }
      const std::optional<int> status = alice.process.wait_exit(30s);
      ASSERT_TRUE(status.has_value()) << "still running after the hang-up";
      EXPECT_EQ(*status, 0) << "129 is death by SIGHUP\n" << alice.process.output();
      EXPECT_FALSE(socket_file_exists()) << "the socket file stayed";
      const std::string log = alice.log_text();
      for (const char* line : {"main run loop complete", "Ostrevan exiting"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
    }
    Agent bob(kBob);
    EXPECT_TRUE(bob.listening()) << bob.process.output();
    bob.stop();
    if (HasFailure()) return;
  }
}

// A start beside what another account's agent left at the path: refused with
// status 1, on standard error and in the log, naming whose socket it is and
// never calling a live one stale; a socket nobody listens on is removed by
// its owner's next start and by root's, whose log says whose it was.
TEST_F(SharedSocket, AStartBesideAnotherAccountsSocketNamesItsOwner) {
  const std::string path = kUserSocketPath;
  struct Case {
    const char* name;
    uid_t holder;
    bool killed;  // the holder's agent ended by SIGKILL, its socket left behind
    uid_t starter;
    // The refusal; empty: the start succeeds, and its log holds `removed`.
    std::string refusal;
    std::string removed;
  };
  const Case cases[] = {
      {"root's agent listens; an account starts", 0, false, kBob, "An agent of root already listens on " + path, ""},
      {"root's agent was killed; an account starts", 0, true, kBob,
       path + " is a socket of root's that no agent listens on; only root can remove it", ""},
      {"an account's agent listens; another starts", kAlice, false, kBob,
       "An agent of ostrevan-alice already listens on " + path, ""},
      {"an account's agent was killed; another starts", kAlice, true, kBob,
       path + " is a socket of ostrevan-alice's that no agent listens on; only ostrevan-alice or root can remove it",
       ""},
      {"an account's agent listens; root starts", kAlice, false, 0,
       "An agent of ostrevan-alice already listens on " + path, ""},
      {"an account's agent was killed; root starts", kAlice, true, 0, "",
       "Removed " + path + ", a socket of ostrevan-alice's that no agent listened on"},
      {"an account's agent was killed; its owner starts", kAlice, true, kAlice, "",
       "Removed " + path + ", a socket of ostrevan-alice's that no agent listened on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent holder(c.holder);
    ASSERT_TRUE(holder.listening());
    if (c.killed) {
      holder.process.signal(SIGKILL);
      ASSERT_EQ(holder.process.wait_exit(30s), std::optional<int>(128 + SIGKILL));
      ASSERT_TRUE(socket_file_exists());
    }
    Agent starter(c.starter);
    if (c.refusal.empty()) {
      EXPECT_TRUE(starter.listening());
      struct stat info {};
      EXPECT_EQ(::lstat(kUserSocketPath, &info), 0);
      EXPECT_EQ(info.st_uid, c.starter) << "the socket is not the starter's";
      starter.stop();  // the log is complete then
      EXPECT_NE(starter.log_text().find(c.removed), std::string::npos) << starter.log_text();
    } else {
      EXPECT_EQ(starter.process.wait_exit(30s), std::optional<int>(1)) << starter.process.output();
      const std::string told = "ERROR starting up Ostrevan: " + c.refusal;
      EXPECT_EQ(starter.process.errors(), told + "\n") << "on standard error, alone";
      EXPECT_EQ(starter.process.output().find("stale"), std::string::npos) << starter.process.output();
      EXPECT_NE(starter.log_text().find(told), std::string::npos) << starter.log_text();
      struct stat info {};
      EXPECT_EQ(::lstat(kUserSocketPath, &info), 0) << "the holder's socket went";
      EXPECT_EQ(info.st_uid, c.holder);
      if (!c.killed) {
        EXPECT_TRUE(answers(kUserSocketPath)) << "the holder's agent no longer answers";
      }
    }
    holder.stop();
    if (socket_file_exists()) ::unlink(kUserSocketPath);
    if (HasFailure()) return;
  }
}

// scripts/run in a tree of its own whose setup, build and agent are stand-ins
// (the check of the socket is what runs for real): beside an agent that
// listens, of root or of the account itself, it starts none, names the
// owner, and exits with status 1.
TEST_F(SharedSocket, RunScriptStartsNoneBesideAListeningAgent) {
  const char* source = std::getenv("VANTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VANTREL_SOURCE_DIR is not set (run through ctest)";
  TempDir tree;
  fs::create_directories(tree / "scripts");
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "build/rel/agent");
  fs::copy_file(fs::path(source) / "scripts/run", tree / "scripts/run");
  ::chmod((tree / "scripts/run").c_str(), 0755);
  write_file(tree / "scripts/setup", "#!/bin/sh\nexit 0\n", 0755);
  write_file(tree / "bin/cmake", "#!/bin/sh\nexit 0\n", 0755);
  write_file(tree / "build/rel/agent/ostrevan", "#!/bin/sh\necho \"the agent stand-in ran\"\n", 0755);
  ::chmod(tree.path().c_str(), 0755);
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind("PATH=", 0) != 0) env.push_back(text);
  }
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + (tree / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));

  struct Case {
    const char* name;
    uid_t holder;
  };
  const Case cases[] = {{"root's agent", 0}, {"the account's own agent", kBob}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent holder(c.holder);
    ASSERT_TRUE(holder.listening());
    const fs::path out = tree / "run-output.txt";
    fs::remove(out);
    const std::string bob = std::to_string(kBob);
    SpawnedProcess run(
        {"setpriv", "--reuid=" + bob, "--regid=" + bob, "--clear-groups", "/bin/bash", (tree / "scripts/run").string()},
        SpawnedProcess::Options().with_env(env).output_to(out.string()).on_path());
    ASSERT_TRUE(run.started()) << run.start_error();
    EXPECT_EQ(run.wait(60s), std::optional<int>(1)) << read_file(out);
    // One line. Root's process is not ours to look into; our own is named.
    // (The script knows listeners by their path: those of this account in
    // other tests' private /var/tmp may be named beside it.)
    const std::string said = read_file(out);
    const std::string line = "ostrevan: an agent of " + account_of(c.holder) + " already listens on " + kUserSocketPath;
    const std::string end = "; not starting another.\n";
    EXPECT_EQ(said.rfind(line, 0), 0u) << said;
    EXPECT_TRUE(said.size() > end.size() && said.compare(said.size() - end.size(), end.size(), end) == 0) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    if (c.holder != 0) {
      EXPECT_NE(said.find(" " + std::to_string(holder.process.pid()) + " (ostrevan)"), std::string::npos) << said;
    }
    EXPECT_TRUE(answers(kUserSocketPath));
    holder.stop();
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace VantrelTest
