#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop/linux/DesktopLoginItems.h"
#include "platform/desktop/linux/DesktopWorkspace.h"
#include "platform/desktop/linux/LocalSocketSingleInstance.h"
#include "platform/desktop/linux/SecretServiceKeychain.h"
#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"


namespace {

using namespace Vantrel::Platform;
namespace fs = std::filesystem;

TEST(DesktopServicesTest, LoginItemIsAnAutostartEntryWithTheLoginItemArgument) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  auto items = makeDesktopLoginItems(dir.path().string(), "com.Vantrel.Vantrel2");
  const std::string program = "/opt/my \"apps\"/vantrel";
  EXPECT_FALSE(items->hasLoginItem(program));
  EXPECT_FALSE(items->removeLoginItem(program));
  ASSERT_TRUE(items->insertLoginItem(program));
  const std::string entry = VantrelTest::TempDir::read(dir / "autostart/com.Vantrel.Vantrel2.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/my \\\\\"apps\\\\\"/vantrel\" --login-item\n"), std::string::npos) << entry;
  EXPECT_TRUE(items->hasLoginItem(program));
  EXPECT_FALSE(items->hasLoginItem("/opt/other/vantrel"));
  EXPECT_TRUE(items->removeLoginItem(program));
  EXPECT_FALSE(fs::exists(dir / "autostart/com.Vantrel.Vantrel2.desktop"));
}

TEST(DesktopServicesTest, FavouriteGoesFirstInTheBookmarksOnce) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  dir.write("gtk-3.0/bookmarks", "file:///home/u/Music Music\nfile:///home/u/Vantrel%20Old\n");
  auto items = makeDesktopLoginItems(dir.path().string(), "x");
  ASSERT_TRUE(items->insertFavoriteFirst("/home/u/Vantrel", "Vantrel"));
  ASSERT_TRUE(items->insertFavoriteFirst("/home/u/Vantrel", "Vantrel"));
  EXPECT_EQ(VantrelTest::TempDir::read(dir / "gtk-3.0/bookmarks"),
            "file:///home/u/Vantrel Vantrel\nfile:///home/u/Music Music\nfile:///home/u/Vantrel%20Old\n");
}

// A first instance listening in a private folder, and what it was handed.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VantrelTest::testApplication();
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_EQ(first->listen([&](const std::string& url) {
                urls.push_back(url);
                return url.rfind("http:", 0) == 0 ? std::string("not https") : std::string();
              }).outcome,
              ListenOutcome::Listening);
  }
  // Runs the first instance's loop until it was handed `count` lines, at most 10 s.
  void wait_for_a_line(std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (urls.size() < count && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }

  VantrelTest::TempDir dir;
  const fs::path folder = dir / "run";
  std::unique_ptr<SingleInstance> first = makeSingleInstance({folder.string()}, "com.example.App");
  std::vector<std::string> urls;
};

TEST_F(SingleInstanceTest, SecondInstanceHandsItsURLToTheFirst) {
  auto second = makeSingleInstance({folder.string()}, "com.example.App");
  EXPECT_EQ(second->listen(nullptr).outcome, ListenOutcome::AlreadyRunning);

  // The second instance writes from a thread of its own while the first one's loop runs.
  std::thread sender([&] {
    auto third = makeSingleInstance({folder.string()}, "com.example.App");
    third->sendToRunningInstance("vantrel://project/42\nextra");
  });
  wait_for_a_line();
  sender.join();
  EXPECT_EQ(urls, std::vector<std::string>{"vantrel://project/42 extra"});
  EXPECT_EQ(fs::status(folder / "com.example.App.socket").permissions() & fs::perms::others_all, fs::perms::none);
}

// Over several folders the locks are taken in order, all or none: a start
// that finds the instance running in a later folder keeps no lock in an
// earlier one, and hands its URL over beside the lock it found held.
TEST_F(SingleInstanceTest, AStartOverTwoFoldersMeetsTheInstanceInEitherAndKeepsNoLock) {
  const fs::path session = dir / "session";
  fs::create_directory(session);
  fs::permissions(session, fs::perms::owner_all);
  ProcessAppLauncher inSession(session.string(), "unused");

  auto second = makeSingleInstance({session.string(), folder.string()}, "com.example.App");
  EXPECT_EQ(second->claim().outcome, ListenOutcome::AlreadyRunning);
  EXPECT_FALSE(inSession.is_running("com.example.App"));
  std::thread sender([&] { EXPECT_EQ(second->sendToRunningInstance("https://vantrel.io/a").outcome, HandOverOutcome::Taken); });
  wait_for_a_line();
  sender.join();
  EXPECT_EQ(urls, std::vector<std::string>{"https://vantrel.io/a"});

  // Once the first has gone, a start over both holds both.
  first.reset();
  auto next = makeSingleInstance({session.string(), folder.string()}, "com.example.App");
  EXPECT_EQ(next->claim().outcome, ListenOutcome::Listening);
  EXPECT_TRUE(inSession.is_running("com.example.App"));
  EXPECT_TRUE(ProcessAppLauncher(folder.string(), "unused").is_running("com.example.App"));
  EXPECT_EQ(makeSingleInstance({folder.string()}, "com.example.App")->claim().outcome, ListenOutcome::AlreadyRunning);
}

// The bridge asks whether the application runs through the launcher's check;
// the listening instance is what that check finds, and only while it lives.
TEST_F(SingleInstanceTest, TheListeningInstanceIsWhatTheLauncherSeesRunning) {
  ProcessAppLauncher launcher(folder.string(), "unused");
  EXPECT_TRUE(launcher.is_running("com.example.App"));
  first.reset();
  EXPECT_FALSE(launcher.is_running("com.example.App"));
  auto next = makeSingleInstance({folder.string()}, "com.example.App");
  EXPECT_EQ(next->listen(nullptr).outcome, ListenOutcome::Listening);
  EXPECT_TRUE(launcher.is_running("com.example.App"));
}

// A folder others may write to is no reason to think another instance runs:
// the caller hears the failure and why.
TEST_F(SingleInstanceTest, AnUnusableFolderIsAFailureNotAnotherInstance) {
  const fs::path open = dir / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  const ListenResult result = makeSingleInstance({open.string()}, "com.example.App")->listen(nullptr);
  EXPECT_EQ(result.outcome, ListenOutcome::Failed);
  EXPECT_NE(result.reason.find(open.string()), std::string::npos) << result.reason;
}

TEST_F(SingleInstanceTest, OverlongHandedLineIsRefusedNotCutShort) {
  const std::string overlong = "https://vantrel.io/" + std::string(9000, 'a');

  std::thread sender([&] {
    QLocalSocket raw;
    raw.connectToServer(QString::fromStdString((folder / "com.example.App.socket").string()));
    if (raw.waitForConnected(1000)) {
      raw.write(QByteArray::fromStdString(overlong + "\n"));
      raw.waitForBytesWritten(1000);
      raw.waitForDisconnected(5000);  // refused: the first one drops the connection
    }
    auto third = makeSingleInstance({folder.string()}, "com.example.App");
    EXPECT_EQ(third->sendToRunningInstance(overlong).outcome, HandOverOutcome::NotHanded);
    EXPECT_EQ(third->sendToRunningInstance("https://vantrel.io/short").outcome, HandOverOutcome::Taken);
  });
  wait_for_a_line();
  sender.join();
  EXPECT_EQ(urls, std::vector<std::string>{"https://vantrel.io/short"});
}

// Each handed URL is answered, and a refusal's reason reaches the start that
// sent it. Peers from before answers were given still meet: a sender that
// goes at once still hands its URL over, and a listener that closes without
// answering has taken it.
TEST_F(SingleInstanceTest, TheRunningInstanceAnswersEachURLAndPeersWithoutAnswersStillMeet) {
  const fs::path older = dir / "older";
  fs::create_directory(older);
  fs::permissions(older, fs::perms::owner_all);
  QLocalServer olderListener;
  std::vector<std::string> olderHeard;
  ASSERT_TRUE(olderListener.listen(QString::fromStdString((older / "com.example.App.socket").string())));
  QObject::connect(&olderListener, &QLocalServer::newConnection, [&] {
    QLocalSocket* socket = olderListener.nextPendingConnection();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [&, socket] {
      if (!socket->canReadLine()) return;
      olderHeard.push_back(socket->readLine().trimmed().toStdString());
      socket->disconnectFromServer();
    });
  });

  std::vector<HandOverResult> results;
  std::atomic<bool> sent = false;
  std::thread sender([&] {
    auto second = makeSingleInstance({folder.string()}, "com.example.App");
    for (const char* url : {"http://vantrel.io/a", "https://vantrel.io/b"}) {
      results.push_back(second->sendToRunningInstance(url));
    }
    QLocalSocket raw;
    raw.connectToServer(QString::fromStdString((folder / "com.example.App.socket").string()));
    if (raw.waitForConnected(1000)) {
      raw.write("https://vantrel.io/c\n");
      raw.waitForBytesWritten(1000);
    }
    raw.abort();
    results.push_back(makeSingleInstance({older.string()}, "com.example.App")->sendToRunningInstance("https://vantrel.io/d"));
    sent = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!sent || urls.size() < 3) && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  sender.join();
  EXPECT_EQ(urls, (std::vector<std::string>{"http://vantrel.io/a", "https://vantrel.io/b", "https://vantrel.io/c"}));
  EXPECT_EQ(olderHeard, std::vector<std::string>{"https://vantrel.io/d"});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].outcome, HandOverOutcome::Refused);
  EXPECT_EQ(results[0].refusal, "not https");
  EXPECT_EQ(results[1].outcome, HandOverOutcome::Taken);
  EXPECT_EQ(results[2].outcome, HandOverOutcome::Taken);
}

// A socket file nobody listens on any more, as an instance that died leaves it.
void leaveStaleSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  ::close(fd);
  ASSERT_TRUE(fs::is_socket(path));
}

// The lock is taken before the toolkit starts and the socket only after it: a
// start in between waits for the socket rather than dropping its URL, whether
// there is no socket yet or one left by an instance that died.
TEST_F(SingleInstanceTest, AStartWhileTheFirstIsStillStartingHandsItsURLOnceItListens) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale socket" : "no socket yet");
    const fs::path starting = dir / (stale ? "stale" : "fresh");
    fs::create_directory(starting);
    fs::permissions(starting, fs::perms::owner_all);
    if (stale) leaveStaleSocket(starting / "com.example.App.socket");

    auto early = makeSingleInstance({starting.string()}, "com.example.App");
    ASSERT_EQ(early->claim().outcome, ListenOutcome::Listening);
    auto later = makeSingleInstance({starting.string()}, "com.example.App");
    ASSERT_EQ(later->claim().outcome, ListenOutcome::AlreadyRunning);

    std::atomic<bool> sending = false;
    std::atomic<bool> handed = false;
    std::atomic<bool> gaveUp = false;
    std::thread sender([&] {
      sending = true;
      handed = later->sendToRunningInstance("vantrel://project/7").outcome == HandOverOutcome::Taken;
      gaveUp = !handed;
    });
    EXPECT_TRUE(VantrelTest::wait_until([&] { return sending.load(); }));
    std::vector<std::string> received;
    EXPECT_EQ(early->listen([&](const std::string& url) {
                received.push_back(url);
                return std::string();
              }).outcome,
              ListenOutcome::Listening);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.empty() && !gaveUp && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    sender.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, std::vector<std::string>{"vantrel://project/7"});
  }
}

struct Bundle {
  VantrelTest::TempDir dir;
  fs::path program;
  Bundle(const std::string& executableSource) {
    dir.write("app/Info.json", R"({"identifier":"com.Vantrel.Vantrel2","executable":"vantrel"})");
    dir.write("bridge/Info.json", R"({"identifier":"com.vantrel.VantrelBrisvane","executable":"brisvane"})");
    program = dir / "bridge/brisvane";
    fs::copy_file(executableSource, program);
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directory(dir / "run");
  }
  std::unique_ptr<Workspace> workspace() {
    return makeDesktopWorkspace({(dir / "app").string(), (dir / "run").string()}, nullptr);
  }
};

TEST(DesktopServicesTest, BridgeIsFoundBesideUsAndOnlyItsRecordedProcessIsTerminated) {
  VantrelTest::testApplication();
  Bundle b("/usr/bin/sleep");
  auto ws = b.workspace();
  EXPECT_FALSE(ws->applicationPathForBundleIdentifier("com.example.none"));
  ASSERT_EQ(ws->applicationPathForBundleIdentifier("com.vantrel.VantrelBrisvane"), fs::canonical(b.program).string());

  // Nothing recorded yet; then a pid file naming a process that is not the bridge.
  EXPECT_TRUE(ws->runningApplicationsWithBundleIdentifier("com.vantrel.VantrelBrisvane").empty());
  b.dir.write("run/com.vantrel.VantrelBrisvane.pid", std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(ws->runningApplicationsWithBundleIdentifier("com.vantrel.VantrelBrisvane").empty());

  // The real bridge, recorded: found and ended with SIGTERM.
  VantrelTest::SpawnedProcess bridge({b.program.string(), "30"});
  ASSERT_TRUE(bridge.started());
  const pid_t pid = bridge.pid();
  b.dir.write("run/com.vantrel.VantrelBrisvane.pid", std::to_string(pid) + "\n");
  ASSERT_TRUE(VantrelTest::wait_until([&] {
    return !ws->runningApplicationsWithBundleIdentifier("com.vantrel.VantrelBrisvane").empty();
  }));
  const auto running = ws->runningApplicationsWithBundleIdentifier("com.vantrel.VantrelBrisvane");
  EXPECT_EQ(running[0].pid, pid);
  EXPECT_TRUE(ws->terminate(running[0]));
  EXPECT_EQ(bridge.wait(std::chrono::seconds(10)), 128 + SIGTERM);
  EXPECT_FALSE(ws->terminate(running[0]));  // gone: nothing is signalled
}

TEST(DesktopServicesTest, LaunchRecordsThePid) {
  VantrelTest::testApplication();
  Bundle b("/usr/bin/true");
  auto ws = b.workspace();
  std::optional<std::string> error;
  ws->launchApplication(b.program.string(), "com.vantrel.VantrelBrisvane", {}, [&](const std::string& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "");
  EXPECT_TRUE(fs::exists(b.dir / "run/com.vantrel.VantrelBrisvane.pid"));
  error.reset();
  ws->launchApplication((b.dir / "bridge/missing").string(), "x", {}, [&](const std::string& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_NE(*error, "");
}

// The application blocks SIGTERM for its quit sequence; the bridge it starts
// must still hear the stop signal, so it starts with nothing blocked or ignored.
TEST(DesktopServicesTest, LaunchedBridgeStartsWithNoSignalBlockedOrIgnored) {
  VantrelTest::testApplication();
  VantrelTest::TempDir out;
  const std::string report = (out / "signals").string();
  // The script becomes grep, which reads its own mask (a shell waiting for a
  // child blocks every signal meanwhile).
  const fs::path script =
      out.write("bridge.sh", "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign)' /proc/self/status > " + report + "\n");
  Bundle b(script.string());
  auto ws = b.workspace();
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
  std::optional<std::string> error;
  ws->launchApplication(b.program.string(), "com.vantrel.VantrelBrisvane", {}, [&](const std::string& e) { error = e; });
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_EQ(error, std::optional<std::string>(""));
  ASSERT_TRUE(VantrelTest::wait_until([&] {
    const std::string got = VantrelTest::TempDir::read(report);
    return got.find("SigIgn") != std::string::npos && got.back() == '\n';
  }));
  EXPECT_EQ(VantrelTest::TempDir::read(report), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// Opening runs xdg-open and learns how it ended: a failure (no program for
// the file, say) is logged with its status and the last line it wrote, with
// the file's name for its path. The main thread does not wait for it; it gets
// an absolute path, never an option; and nothing we block reaches it.
TEST(DesktopServicesTest, AnOpenerThatFailsIsLoggedWithItsStatusAndLastLine) {
  VantrelTest::testApplication();
  struct Case {
    const char* name;
    std::string file;  // relative: to the test's working folder
    const char* ending;
    std::vector<std::string> logged;
  };
  VantrelTest::TempDir downloads;
  const std::string wav = (downloads / "mix.wav").string();
  const Case cases[] = {
      {"no method", wav,
       "echo \"/usr/bin/xdg-open: 882: w3m: not found\" >&2\n"
       "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3",
       {"Failed to open mix.wav: xdg-open exited with status 3 (xdg-open: no method available for opening "
        "'mix.wav')"}},
      {"an opener that names the file as a URL", (downloads / "my mix.wav").string(),
       "echo \"gio: file://$(printf %s \"$1\" | sed 's/ /%20/g'): Operation not supported\" >&2\nexit 4",
       {"Failed to open my mix.wav: xdg-open exited with status 4 (gio: my mix.wav: Operation not supported)"}},
      {"opened", wav, "exit 0", {}},
      {"killed", wav, "kill -9 $$", {"Failed to open mix.wav: xdg-open ended by signal 9"}},
      {"a name like an option, with a line feed", "-a\nb.wav", "exit 4",
       {"Failed to open -a?b.wav: xdg-open exited with status 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir bin;
    const std::string at = bin.path().string();
    const fs::path opener = bin.write("xdg-open",
                                      "#!/bin/sh\necho $$ > " + at + "/pid\nprintf '%s' \"$1\" > " + at +
                                          "/argument\nwhile read -r line; do case $line in SigBlk*) echo \"$line\" > " +
                                          at + "/mask;; esac; done < /proc/self/status\n"
                                          "n=0; while [ ! -e " + at + "/go ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                                          ": > " + at + "/ended\n" + c.ending + "\n");
    fs::permissions(opener, fs::perms::owner_all);
    const VantrelTest::ScopedEnv path("PATH", at + ":" + std::getenv("PATH"));
    std::vector<std::string> lines;
    auto ws = makeDesktopWorkspace({}, [&](const std::string& line) { lines.push_back(line); });

    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
    const bool started = ws->openFile(c.file);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_TRUE(started);
    // Returned while the opener still waits for us.
    EXPECT_FALSE(fs::exists(bin / "ended"));
    ASSERT_TRUE(VantrelTest::wait_until([&] { return fs::exists(bin / "mask"); }));
    bin.write("go", "");
    const std::string pid = VantrelTest::TempDir::read(bin / "pid");
    ASSERT_FALSE(pid.empty());
    // Until it is reaped, which the log line comes with.
    ASSERT_TRUE(VantrelTest::wait_until([&] {
      QCoreApplication::processEvents();
      return !fs::exists("/proc/" + pid.substr(0, pid.size() - 1));
    }));
    EXPECT_EQ(lines, c.logged);
    EXPECT_EQ(VantrelTest::TempDir::read(bin / "argument"), fs::absolute(c.file).string());
    EXPECT_EQ(VantrelTest::TempDir::read(bin / "mask"), "SigBlk:\t0000000000000000\n");
  }
  // No xdg-open at all: nothing is started.
  VantrelTest::TempDir empty;
  const VantrelTest::ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(makeDesktopWorkspace({}, nullptr)->openFile(wav));
}

}  // namespace

namespace {

TEST(DesktopServicesTest, WithoutASessionBusNoPasswordIsKept) {
  const VantrelTest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  auto keychain = Vantrel::Platform::makeKeychain("com.Vantrel.Vantrel2.test");
  EXPECT_FALSE(keychain->savePassword("default", "secret"));
  EXPECT_FALSE(keychain->loadPassword("default"));
  keychain->deletePassword("default");
}

}  // namespace
