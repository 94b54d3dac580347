// The built vantrel program (offscreen) with its folders in a temporary
// folder: the quiet launch the bridge uses, the single-instance lock the
// bridge checks, vantrel-script against the running program, starts without
// a display, the quit, and the runtime folders.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/paths/FolderRoots.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace VantrelTest {
namespace {

using namespace std::chrono_literals;

std::string accountFolder() { return "/tmp/vantrel-" + std::to_string(::geteuid()); }

class VantrelProgramTest : public ::testing::Test {
 protected:
  VantrelProgramTest() {
    for (const char* d : {"run", "home", "config", "data", "cache", "state"}) {
      std::filesystem::create_directories(dir_ / d);
    }
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_", 0) != 0 && entry.rfind("HOME=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
          entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
        env_.push_back(entry);
      }
    }
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env_.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env_.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env_.push_back("XDG_STATE_HOME=" + (dir_ / "state").string());
    env_.push_back("HOME=" + (dir_ / "home").string());
    env_.push_back("QT_QPA_PLATFORM=offscreen");
  }

  // env_ without the variables that begin with one of `prefixes`.
  std::vector<std::string> envWithout(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    for (const std::string& entry : env_) {
      bool dropped = false;
      for (const std::string& prefix : prefixes) dropped = dropped || entry.rfind(prefix, 0) == 0;
      if (!dropped) out.push_back(entry);
    }
    return out;
  }
  std::vector<std::string> withoutDisplay() const {
    return envWithout({"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
  }

  std::unique_ptr<SpawnedProcess> start(const std::vector<std::string>& args, const std::string& output) {
    return start(args, output, env_);
  }
  std::unique_ptr<SpawnedProcess> start(const std::vector<std::string>& args, const std::string& output,
                                        const std::vector<std::string>& env) {
    std::vector<std::string> argv{std::getenv("VANTREL")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = std::make_unique<SpawnedProcess>(
        argv, SpawnedProcess::Options().with_env(env).output_to((dir_ / output).string()).stopped_by(SIGTERM));
    if (!process->started()) ADD_FAILURE() << process->start_error();
    return process;
  }
  // A start that should end by itself: its status (-1 while it still ran
  // after 60 s) and what it printed.
  std::pair<int, std::string> run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const std::string out = "run.out";
    std::filesystem::remove(dir_ / out);
    const std::optional<int> status = start(args, out, env)->wait(60s);
    return {status.value_or(-1), TempDir::read(dir_ / out)};
  }
  // The exit status and what it printed.
  std::pair<int, std::string> script(const std::vector<std::string>& args) { return script(args, env_); }
  std::pair<int, std::string> script(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv{std::getenv("VANTREL_SCRIPT")};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (dir_ / "script.out").string();
    std::filesystem::remove(out);
    SpawnedProcess client(argv, SpawnedProcess::Options().with_env(env).output_to(out));
    if (!client.started()) ADD_FAILURE() << client.start_error();
    const std::optional<int> status = client.wait(30s);
    return {status.value_or(-1), TempDir::read(out)};
  }
  bool runningIn(const std::string& folder) {
    Vantrel::Platform::ProcessAppLauncher launcher(folder, "unused");
    return launcher.is_running("com.Vantrel.Vantrel2");
  }
  bool running() { return runningIn((dir_ / "run/vantrel").string()); }
  // The application's log: root's is under /var/log (this test's own when
  // privateTmp_ is mounted), anyone else's under XDG_STATE_HOME.
  std::filesystem::path logFile() const {
    return ::geteuid() == 0 ? std::filesystem::path("/var/log/Vantrel/vantrel.log") : dir_ / "state/Vantrel/vantrel.log";
  }

  // A /tmp, /var/log and account home of this test's own, which the programs
  // it starts share: the account's folder /tmp/vantrel-<uid>, root's log and
  // the first launch's ~/Vantrel (the program takes its home from the
  // password database, not $HOME) are then this test's alone. Made before its
  // folders so that they are in it.
  static std::vector<std::string> privatePlaces() {
    std::vector<std::string> places{"/tmp", "/var/log"};
    const std::string home = Vantrel::Platform::account_home();
    std::error_code ec;
    if (!home.empty() && home != "/" && std::filesystem::is_directory(home, ec)) places.push_back(home);
    return places;
  }
  PrivateMounts privateTmp_{privatePlaces()};
  TempDir dir_;
  std::vector<std::string> env_;
};

TEST_F(VantrelProgramTest, QuietLaunchHoldsTheLockTheBridgeChecksAndHearsScripts) {
  EXPECT_EQ(script({"toggle_popover"}).first, 1);  // nothing runs yet
  EXPECT_FALSE(running());

  auto app = start({"--skip-opening-popover"}, "app.out");
  ASSERT_TRUE(wait_until([&] { return running(); }, 60s)) << TempDir::read(dir_ / "app.out");
  ASSERT_TRUE(wait_until([&] { return script({"skip_opening_popover"}).first == 0; }, 30s))
      << TempDir::read(dir_ / "app.out");

  // A second quiet launch changes nothing and ends.
  auto second = start({"--skip-opening-popover"}, "second.out");
  EXPECT_EQ(second->wait(60s), 0) << TempDir::read(dir_ / "second.out");
  EXPECT_TRUE(running());

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  } cases[] = {
      {{"drag_drop", "/a", "file:///b"}, 0, ""},
      {{"drag_drop", "relative/file"}, 1, "vantrel-script: error -1700: Can't make \"relative/file\" into an absolute file path.\n"},
      {{"set_download_location", "/tmp"}, 1,
       "vantrel-script: error 1: Can't set workspace location because user is not currently being asked to set the "
       "download location for any workspace.\n"},
      {{"no_such_term"}, 1, "vantrel-script: error -1708: The command \"no_such_term\" is not understood.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto [status, output] = script(c.args);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(output, c.output);
  }

  // A folder open to other users could hold another user's socket: nothing
  // is sent through it.
  const std::filesystem::path folder = dir_ / "run/vantrel";
  std::filesystem::permissions(folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  const auto [open_status, open_output] = script({"toggle_popover"});
  EXPECT_EQ(open_status, 1);
  EXPECT_EQ(open_output, "vantrel-script: " + folder.string() + " is open to other users\n");
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(30s), 0) << TempDir::read(dir_ / "app.out");
  EXPECT_FALSE(running());
  // The sockets, the script socket and the bridge's request port went with it.
  for (const char* left : {"com.Vantrel.Vantrel2.socket", "com.Vantrel.Vantrel2.script", "com.vantrel.port.vantrel2"}) {
    EXPECT_FALSE(std::filesystem::exists(folder / left)) << left;
  }
}

TEST_F(VantrelProgramTest, HelpAndTheHandOverNeedNoDisplayAndAFirstStartWithoutOneSaysSo) {
  const auto [help_status, help] = run({"--help"}, withoutDisplay());
  EXPECT_EQ(help_status, 0);
  EXPECT_EQ(help.rfind("Usage: vantrel [options] url\n", 0), 0u) << help;
  EXPECT_NE(help.find("--scenario <file>"), std::string::npos) << help;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run/vantrel"));  // nothing else was done

  EXPECT_EQ(run({}, withoutDisplay()),
            std::make_pair(1, std::string("vantrel: no display: DISPLAY and WAYLAND_DISPLAY are not set "
                                          "(QT_QPA_PLATFORM=offscreen runs without one)\n")));
  EXPECT_FALSE(running());

  auto app = start({"--skip-opening-popover"}, "app.out");
  ASSERT_TRUE(wait_until([&] { return running(); }, 60s)) << TempDir::read(dir_ / "app.out");
  EXPECT_EQ(run({"https://vantrel.io/files/take.wav"}, withoutDisplay()),
            std::make_pair(0, std::string("vantrel: already running\n")));
  EXPECT_EQ(run({"--help"}, withoutDisplay()).first, 0);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(30s), 0) << TempDir::read(dir_ / "app.out");
}

// A URL the running one refuses is refused on the start that brought it, on
// its standard error with status 1, and shown there as a failed download. A
// first start says the same and keeps running.
TEST_F(VantrelProgramTest, ARefusedURLIsToldToTheStartThatHandedItOver) {
  const std::string refused = "vantrel: URL refused: Only https links on Vantrel's hosts are downloaded.\n";
  auto app = start({"--skip-opening-popover", "http://vantrel.io/files/first.wav"}, "app.out");
  ASSERT_TRUE(wait_until([&] { return running(); }, 60s)) << TempDir::read(dir_ / "app.out");
  EXPECT_TRUE(wait_until([&] { return TempDir::read(dir_ / "app.out").find(refused) != std::string::npos; }, 30s))
      << TempDir::read(dir_ / "app.out");
  for (const char* url : {"http://vantrel.io/files/take.wav", "https://evil.example/files/take.wav"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(run({url}, withoutDisplay()), std::make_pair(1, "vantrel: already running\n" + refused));
  }
  const std::string log = TempDir::read(logFile());
  EXPECT_NE(log.find("Refused a download URL that is not https on a known host"), std::string::npos) << log;
  EXPECT_NE(log.find("Download request failed: error domain NSURLErrorDomain, code -1002"), std::string::npos) << log;
  EXPECT_NE(log.find("User Notification: untyped"), std::string::npos) << log;
  EXPECT_EQ(log.find("evil.example"), std::string::npos) << log;  // never the URL
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(30s), 0) << TempDir::read(dir_ / "app.out");
}

// A quit ends the program whatever window is open, the update alert that
// waits for its answer among them.
TEST_F(VantrelProgramTest, SigtermEndsTheProgramWhileTheUpdateAlertWaits) {
  const std::uintmax_t logBefore = std::filesystem::exists(logFile()) ? std::filesystem::file_size(logFile()) : 0;
  const auto scenario = dir_.write("outdated.json", R"({"version": {"latest": "99.0", "out_of_date": true}})");
  auto app = start({"--skip-opening-popover", "--scenario", scenario.string()}, "app.out");
  // Logged as the alert is put up, in the same turn of the main loop.
  ASSERT_TRUE(wait_until(
      [&] {
        return TempDir::read(logFile()).find("AppDelegate - versionInfo: currentVersion=", logBefore) !=
               std::string::npos;
      },
      60s))
      << TempDir::read(dir_ / "app.out");

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(30s), 0) << TempDir::read(dir_ / "app.out");
  EXPECT_FALSE(running());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run/vantrel/com.vantrel.port.vantrel2"));
}

// A start with XDG_RUNTIME_DIR and one without meet in the account's folder:
// whichever comes second hands over and ends, and a script or the bridge
// started without XDG_RUNTIME_DIR reaches the running one either way.
TEST_F(VantrelProgramTest, OneInstancePerAccountWithOrWithoutXdgRuntimeDir) {
  if (!privateTmp_.mounted()) {
    GTEST_SKIP() << "needs a /tmp of its own (root, or user namespaces) for /tmp/vantrel-<uid>: " << privateTmp_.why();
  }
  const std::vector<std::string> withXdg = env_;
  const std::vector<std::string> withoutXdg = envWithout({"XDG_RUNTIME_DIR="});
  struct Case {
    const char* name;
    const std::vector<std::string>& first;
    const std::vector<std::string>& second;
  } cases[] = {
      {"with, then without", withXdg, withoutXdg},
      {"without, then with", withoutXdg, withXdg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start({"--skip-opening-popover"}, "app.out", c.first);
    ASSERT_TRUE(wait_until([&] { return runningIn(accountFolder()); }, 60s)) << TempDir::read(dir_ / "app.out");
    ASSERT_TRUE(wait_until([&] { return script({"skip_opening_popover"}, withoutXdg).first == 0; }, 30s))
        << TempDir::read(dir_ / "app.out");
    // A script, and the bridge's launcher and ports, run with XDG_RUNTIME_DIR
    // find it however it was started.
    EXPECT_EQ(script({"skip_opening_popover"}, withXdg), std::make_pair(0, std::string()));
    {
      // XDG_RUNTIME_DIR of this test process, for the folders its own clients use.
      const VantrelTest::ScopedEnv xdg("XDG_RUNTIME_DIR", (dir_ / "run").string());
      EXPECT_TRUE(Vantrel::Platform::ProcessAppLauncher("", "unused").is_running("com.Vantrel.Vantrel2"));
      EXPECT_TRUE(Vantrel::Platform::UnixMessagePorts().remote_exists("com.vantrel.port.vantrel2"));
    }
    if (&c.first == &withoutXdg) {
      // Not through an account folder open to others, though.
      std::filesystem::permissions(accountFolder(), std::filesystem::perms::others_exec,
                                   std::filesystem::perm_options::add);
      EXPECT_EQ(script({"skip_opening_popover"}, withXdg),
                std::make_pair(1, "vantrel-script: Vantrel is not running (" + (dir_ / "run/vantrel").string() +
                                      "/com.Vantrel.Vantrel2.script)\n"));
      std::filesystem::permissions(accountFolder(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
    }

    Vantrel::Platform::UnixMessagePorts accountPorts(accountFolder());
    EXPECT_TRUE(accountPorts.remote_exists("com.vantrel.port.vantrel2"));

    EXPECT_EQ(run({"https://vantrel.io/files/take.wav"}, c.second),
              std::make_pair(0, std::string("vantrel: already running\n")));
    EXPECT_TRUE(runningIn(accountFolder()));

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(30s), 0) << TempDir::read(dir_ / "app.out");
    EXPECT_FALSE(runningIn(accountFolder()));
    EXPECT_FALSE(running());
    EXPECT_FALSE(std::filesystem::exists(accountFolder() + "/com.vantrel.port.vantrel2"));
  }
}

// /tmp/vantrel-<uid> made first by another account: a start without
// XDG_RUNTIME_DIR names that account and ends; one with it runs without the
// account's folder, since no start can meet it there.
TEST_F(VantrelProgramTest, TheAccountFolderOfAnotherAccountIsRefusedByName) {
  if (::geteuid() != 0 || !privateTmp_.mounted()) {
    GTEST_SKIP() << "needs root in a mount namespace of its own to give /tmp/vantrel-<uid> to another account "
                 << privateTmp_.why();
  }
  constexpr uid_t kOther = 65534;
  ASSERT_EQ(::mkdir(accountFolder().c_str(), 0700), 0);
  ASSERT_EQ(::chown(accountFolder().c_str(), kOther, kOther), 0);
  const passwd* other = ::getpwuid(kOther);
  const std::string name = other ? other->pw_name : "uid 65534";

  EXPECT_EQ(run({}, envWithout({"XDG_RUNTIME_DIR="})),
            std::make_pair(1, "vantrel: " + accountFolder() + " belongs to another account (" + name + ")\n"));

  auto app = start({"--skip-opening-popover"}, "app.out");
  ASSERT_TRUE(wait_until([&] { return running(); }, 60s)) << TempDir::read(dir_ / "app.out");
  EXPECT_EQ(run({}, envWithout({"XDG_RUNTIME_DIR="})).first, 1);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(30s), 0);
  EXPECT_EQ(TempDir::read(dir_ / "app.out").rfind(
                "vantrel: not used: " + accountFolder() + " belongs to another account (" + name + ")\n", 0),
            0u)
      << TempDir::read(dir_ / "app.out");
}

}  // namespace
}  // namespace VantrelTest
