// The agent's socket at its fixed path in /var/tmp, which every account of
// the machine shares, end to end with the real program: what a closed
// terminal leaves there, what another account's agent (live, in another
// network namespace, or killed with SIGKILL) makes of a start, with the
// kernel's socket diagnostics and without, what sockets whose paths forge a
// listener at the agent's make of it, several starts at once, an agent whose
// file is taken, and what scripts/run makes of a start. Accounts of
// the test's own are added in a private view of /etc; root's agent writes
// into private views of /var/log and /var/lib, and every agent meets the
// others in a private /var/tmp. Needs root and a mount namespace; skips with
// the reason otherwise.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// Where an agent runs beside the test.
enum class Where {
  kHere,
  kNoNetlink,         // no kernel socket diagnostics (a seccomp filter)
  kOtherNetNamespace  // a network namespace of its own
};

std::vector<std::string> launcher(uid_t uid, Where where) {
  switch (where) {
    case Where::kHere:
      return {};
    case Where::kNoNetlink: {
      const char* no_netlink = std::getenv("NO_NETLINK");
      return {no_netlink ? no_netlink : "no-netlink-unset"};
    }
    case Where::kOtherNetNamespace: {
      const std::string id = std::to_string(uid);
      return {"/usr/bin/unshare", "-n", "/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
  }
  return {};
}

// One agent of `uid` (root's with --force, as scripts/run starts it).
struct Agent {
  explicit Agent(uid_t uid, bool own_terminal = false, Where where = Where::kHere)
      : Agent(uid, launcher(uid, where), uid != 0 && where != Where::kOtherNetNamespace, own_terminal) {}
  // Started through `prefix` (a launcher and its arguments), as `uid` when
  // `as_uid`, else as root.
  Agent(uid_t uid, const std::vector<std::string>& prefix, bool as_uid, bool own_terminal = false)
      : home(uid, uid),
        process(home, uid == 0 ? std::vector<std::string>{"--force"} : std::vector<std::string>{}, prefix, as_uid,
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
// never calling a live one stale nor one it cannot see dead; a socket nobody
// listens on is removed by its owner's next start and by root's, whose log
// says whose it was. Without the kernel's diagnostics the same holds.
TEST_F(SharedSocket, AStartBesideAnotherAccountsSocketNamesItsOwner) {
  const std::string path = kUserSocketPath;
  enum Holder { kListening, kKilled, kListeningElsewhere };
  struct Case {
    const char* name;
    uid_t holder;
    Holder state;
    uid_t starter;
    Where where;  // the starter's
    // The refusal; empty: the start succeeds, and its log holds `removed`.
    std::string refusal;
    std::string removed;
  };
  const auto unseen = [&](const std::string& owner, const std::string& removers) {
    return path + " is a socket of " + owner +
           "'s; no agent listens on it in this network namespace, and whether one in another does cannot be told "
           "from this account; only " +
           removers + " can remove it";
  };
  const std::string alice = kAliceName;
  const std::string in_use = " already listens on " + path;
  const std::string removed = "Removed " + path + ", a socket of ostrevan-alice's that no agent listened on";
  const Case cases[] = {
      {"root's agent listens; an account starts", 0, kListening, kBob, Where::kHere, "An agent of root" + in_use, ""},
      {"root's agent was killed; an account starts", 0, kKilled, kBob, Where::kHere, unseen("root", "root"), ""},
      {"an account's agent listens; another starts", kAlice, kListening, kBob, Where::kHere,
       "An agent of " + alice + in_use, ""},
      {"an account's agent was killed; another starts", kAlice, kKilled, kBob, Where::kHere,
       unseen(alice, alice + " or root"), ""},
      {"an account's agent was killed; another starts without the diagnostics", kAlice, kKilled, kBob,
       Where::kNoNetlink,
       path + " is a socket of " + alice +
           "'s; whether an agent listens on it cannot be told from this account (Permission denied); only " + alice +
           " or root can remove it",
       ""},
      {"an account's agent listens in another network namespace; another starts", kAlice, kListeningElsewhere, kBob,
       Where::kHere, unseen(alice, alice + " or root"), ""},
      {"an account's agent listens in another network namespace; root starts", kAlice, kListeningElsewhere, 0,
       Where::kHere, "An agent of " + alice + in_use, ""},
      {"an account's agent listens; root starts", kAlice, kListening, 0, Where::kHere, "An agent of " + alice + in_use,
       ""},
      {"an account's agent was killed; root starts", kAlice, kKilled, 0, Where::kHere, "", removed},
      {"an account's agent was killed; root starts without the diagnostics", kAlice, kKilled, 0, Where::kNoNetlink,
       "", removed},
      {"an account's agent was killed; its owner starts", kAlice, kKilled, kAlice, Where::kHere, "", removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent holder(c.holder, false, c.state == kListeningElsewhere ? Where::kOtherNetNamespace : Where::kHere);
    ASSERT_TRUE(holder.listening());
    if (c.state == kKilled) {
      holder.process.signal(SIGKILL);
      ASSERT_EQ(holder.process.wait_exit(30s), std::optional<int>(128 + SIGKILL));
      ASSERT_TRUE(socket_file_exists());
    }
    Agent starter(c.starter, false, c.where);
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
      if (c.state != kKilled) {
        EXPECT_TRUE(answers(kUserSocketPath)) << "the holder's agent no longer answers";
      }
    }
    holder.stop();
    if (socket_file_exists()) ::unlink(kUserSocketPath);
    if (HasFailure()) return;
  }
}

// Sockets anyone may bind in /var/tmp whose paths, as the kernel lists them
// in /proc/net/unix, look like a listener at the agent's path: one with a
// space after it, one whose path holds a line break and a made-up table
// line (its folders made in /var/tmp, as anyone may). Held by a listening
// socket each, of root's. They decide nothing:
// starts over an account's own dead socket go ahead, with the kernel's
// diagnostics and without.
class ForgedListings {
 public:
  ForgedListings() {
    const std::string real = kUserSocketPath;
    const std::string line = "/var/tmp/\n0: 00000002 00000000 00010000 0001 01 1 ";
    std::error_code ignored;
    fs::create_directories(fs::path(line + real).parent_path(), ignored);
    made_folder_ = line;
    for (const std::string& path : {real + " x", line + real}) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (fd < 0 || path.size() >= sizeof address.sun_path) continue;
      std::memcpy(address.sun_path, path.data(), path.size());
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0) {
        held_.push_back({fd, path});
      } else {
        ::close(fd);
      }
    }
  }
  ~ForgedListings() {
    for (const auto& [fd, path] : held_) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    std::error_code ignored;
    fs::remove_all(made_folder_, ignored);
  }
  ForgedListings(const ForgedListings&) = delete;
  ForgedListings& operator=(const ForgedListings&) = delete;

  bool made() const { return held_.size() == 2; }

 private:
  std::vector<std::pair<int, std::string>> held_;
  std::string made_folder_;
};

TEST_F(SharedSocket, ForgedListingsDecideNothing) {
  const ForgedListings forged;
  ASSERT_TRUE(forged.made());
  struct Case {
    const char* name;
    uid_t starter;
    Where where;
  };
  const Case cases[] = {{"its owner starts", kAlice, Where::kHere},
                        {"its owner starts without the diagnostics", kAlice, Where::kNoNetlink},
                        {"root starts", 0, Where::kHere},
                        {"root starts without the diagnostics", 0, Where::kNoNetlink}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Agent killed(kAlice);
      ASSERT_TRUE(killed.listening());
      killed.process.signal(SIGKILL);
      ASSERT_EQ(killed.process.wait_exit(30s), std::optional<int>(128 + SIGKILL));
    }
    Agent starter(c.starter, false, c.where);
    EXPECT_TRUE(starter.listening()) << starter.process.output();
    starter.stop();
    EXPECT_NE(starter.log_text().find("Removed " + std::string(kUserSocketPath) + ", a socket of ostrevan-alice's"),
              std::string::npos)
        << starter.log_text();
    if (socket_file_exists()) ::unlink(kUserSocketPath);
    if (HasFailure()) return;
  }
}

// Eight agents of one account started at once over its dead socket, round
// after round: one takes the path and answers there; every other is refused
// at start, as beside any live agent. None runs on unreachable. They wait
// at a barrier (a lock the test holds) and set off together.
TEST_F(SharedSocket, StartsAtOnceLeaveOneAgentThatAnswers) {
  constexpr int kStarts = 8;
  TempDir barrier_folder;
  ::chmod(barrier_folder.path().c_str(), 0755);
  const fs::path barrier = barrier_folder / "barrier";
  write_file(barrier, "");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      Agent killed(kAlice);
      ASSERT_TRUE(killed.listening());
      killed.process.signal(SIGKILL);
      ASSERT_EQ(killed.process.wait_exit(30s), std::optional<int>(128 + SIGKILL));
    }
    const int held = ::open(barrier.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::vector<std::unique_ptr<Agent>> agents;
    for (int i = 0; i < kStarts; ++i)
      agents.push_back(std::make_unique<Agent>(
          kAlice,
          std::vector<std::string>{"/bin/sh", "-c", "exec 9<\"$0\" && flock -s 9 && exec 9<&- && exec \"$@\"",
                                   barrier.string()},
          true));
    // Every launcher waits at the lock by now, give or take a slow one.
    std::this_thread::sleep_for(500ms);
    ::close(held);
    // Each either ends refused or comes to listen; wait for the refusals.
    ASSERT_TRUE(wait_until(
        [&] {
          int running = 0;
          for (auto& agent : agents) running += agent->process.running() ? 1 : 0;
          return running <= 1 && answers(kUserSocketPath);
        },
        120s));
    int running = 0;
    for (auto& agent : agents) {
      if (agent->process.running()) {
        ++running;
        continue;
      }
      EXPECT_EQ(agent->process.wait_exit(30s), std::optional<int>(1));
      EXPECT_EQ(agent->process.errors(),
                "ERROR starting up Ostrevan: An agent of ostrevan-alice already listens on " +
                    std::string(kUserSocketPath) + "\n");
    }
    EXPECT_EQ(running, 1);
    for (auto& agent : agents) agent->stop();
    EXPECT_FALSE(socket_file_exists()) << "the last agent left its socket file";
    if (socket_file_exists()) ::unlink(kUserSocketPath);
    if (HasFailure()) return;
  }
}

// An agent whose socket file is removed, or replaced by another socket (as
// root's start over what it took for a dead one would), reaches no client
// any more: it stops in order with status 1, says why, and leaves the file
// now at the path alone.
TEST_F(SharedSocket, AnAgentWhoseSocketFileIsTakenStops) {
  const std::string path = kUserSocketPath;
  struct Case {
    const char* name;
    bool replace;
    std::string why;
  };
  const Case cases[] = {
      {"removed", false, "its socket file " + path + " was removed"},
      {"replaced by root's socket", true, "its socket file " + path + " was replaced by a socket of root's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent alice(kAlice);
    ASSERT_TRUE(alice.listening());
    ASSERT_EQ(::unlink(kUserSocketPath), 0);
    int replacement = -1;
    if (c.replace) {
      replacement = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.data(), path.size());
      ASSERT_EQ(::bind(replacement, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(replacement, 4), 0);
    }
    EXPECT_EQ(alice.process.wait_exit(30s), std::optional<int>(1)) << "still running, unreachable";
    EXPECT_EQ(alice.process.errors(), "Ostrevan stopped: " + c.why + "\n");
    const std::string log = alice.log_text();
    for (const std::string& line : {"Ostrevan stops: " + c.why, std::string("Ostrevan exiting")})
      EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
    EXPECT_EQ(socket_file_exists(), c.replace) << "the file now at the path went with the agent";
    if (replacement >= 0) ::close(replacement);
    if (socket_file_exists()) ::unlink(kUserSocketPath);
    if (HasFailure()) return;
  }
}

// scripts/run in a tree of its own whose setup and build are stand-ins and
// whose agent is the real one. The agent's judgement is what it prints:
// beside an agent that listens, of root or of the account itself, only the
// refusal, with status 1; where nothing listens (forged listings about), the
// line saying where it listens, once it does.
TEST_F(SharedSocket, RunScriptSaysWhatTheAgentSays) {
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
  fs::create_symlink(ostrevan_path(), tree / "build/rel/agent/ostrevan");
  ::chmod(tree.path().c_str(), 0755);
  AgentHome bob_home(kBob, kBob);
  bob_home.hand_over();
  std::vector<std::string> env;
  for (const std::string& entry : bob_home.environment()) {
    if (entry.rfind("PATH=", 0) != 0) env.push_back(entry);
  }
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + (tree / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  const std::string bob = std::to_string(kBob);
  const auto run_script = [&](const fs::path& out) {
    return std::make_unique<SpawnedProcess>(
        std::vector<std::string>{"setpriv", "--reuid=" + bob, "--regid=" + bob, "--clear-groups", "/bin/bash",
                                 (tree / "scripts/run").string()},
        SpawnedProcess::Options().with_env(env).output_to(out.string()).on_path().stopped_by(SIGTERM));
  };
  const fs::path out = tree / "run-output.txt";

  struct Case {
    const char* name;
    uid_t holder;
  };
  const Case cases[] = {{"root's agent", 0}, {"the account's own agent", kBob}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent holder(c.holder);
    ASSERT_TRUE(holder.listening());
    fs::remove(out);
    const auto run = run_script(out);
    ASSERT_TRUE(run->started()) << run->start_error();
    EXPECT_EQ(run->wait(60s), std::optional<int>(1)) << read_file(out);
    EXPECT_EQ(read_file(out), "ERROR starting up Ostrevan: An agent of " + account_of(c.holder) +
                                  " already listens on " + kUserSocketPath + "\n");
    EXPECT_TRUE(answers(kUserSocketPath));
    holder.stop();
    if (HasFailure()) return;
  }

  SCOPED_TRACE("nothing listens; forged listings about");
  const ForgedListings forged;
  ASSERT_TRUE(forged.made());
  fs::remove(out);
  const auto run = run_script(out);
  ASSERT_TRUE(run->started()) << run->start_error();
  const std::string line = std::string("Ostrevan: user mode on ") + kUserSocketPath + " (process " +
                           std::to_string(run->pid()) + "); stop with Ctrl-C or SIGTERM.\n";
  EXPECT_TRUE(wait_until([&] { return read_file(out) == line; }, 60s)) << read_file(out);
  EXPECT_TRUE(answers(kUserSocketPath));
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(60s), std::optional<int>(0)) << read_file(out);
  EXPECT_EQ(read_file(out), line);
}

}  // namespace
}  // namespace VantrelTest
