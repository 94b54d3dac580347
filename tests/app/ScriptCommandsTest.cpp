/*
 * Sends script commands to the application over a real Unix socket and checks both the reply and
 * what changed in the app. A client thread writes the bytes and reads until the server closes,
 * while the main thread turns the Qt loop that serves the connection. A frame that decodes goes to
 * the fixture's handler, which counts it and passes it to performScriptCommand with the app
 * delegate. The main thread must keep turning for as long as a client waits, or no reply comes.
 */
#include "app/VNTScriptCommands.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "platform/desktop/linux/LocalSocketScriptServer.h"
#include "tests/app/AppTestEnvironment.h"

namespace {

using namespace Vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The whole text of the refusal, which comes with number 1 when no folder request is open.
constexpr const char* kNotAsked =
    "Can't set workspace location because user is not currently being asked to set the download location for any "
    "workspace.";

// Returns a connected descriptor that the caller closes, or -1 if either the socket or the
// connection fails. The path and its closing NUL are copied whole, so together they have to fit
// sun_path, which is 108 bytes on Linux.
int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes.
std::string talk(const std::string& path, const std::string& bytes) {
  const int fd = connectTo(path);
  if (fd < 0) return "<no connection>";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);  // all it will send
  // The loop ends on a close as well as on a read error, so a connection dropped without an answer
  // gives an empty string. The send above uses MSG_NOSIGNAL because a server that hangs up early
  // would otherwise end the test process with SIGPIPE.
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

// A launched application with its script server listening. The order of the members matters: the
// server's handler calls into the delegate, which uses the environment, and destruction runs in
// reverse, so the server goes first.
struct ScriptSocket {
  VantrelTest::AppTestEnvironment t;
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<Platform::ScriptCommandServer> server;
  fs::path folder = t.dir / "scripts";
  std::string path;
  int handled = 0;
  bool environmentHiddenBefore = false;

  ScriptSocket() {
    fs::create_directory(folder);
    // Set outright, because the mode that create_directory gives depends on the umask.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    delegate = std::make_unique<AppDelegate>(t.env);
    // The delegate goes through its launch steps before the server listens, so no command can
    // reach an app that is half set up.
    delegate->init();
    delegate->awakeFromNib();
    delegate->applicationDidFinishLaunching(false);
    t.statusItem->onScreen = true;
    server = Platform::makeScriptCommandServer(folder.string(), "com.example.App");
    // EXPECT and not ASSERT, since the asserting macros return from the function and can't be used
    // in a constructor.
    EXPECT_TRUE(server->listen([this](const Platform::ScriptCommand& c) {
      ++handled;
      return performScriptCommand(*delegate, c);
    }));
    path = Platform::scriptSocketPath(folder.string(), "com.example.App");
  }

  // Sends raw bytes from another thread while our main loop serves them.
  std::string sendRaw(const std::string& bytes) {
    // Atomic because the client thread sets it while this one polls. The reply needs no lock: it
    // is written before the flag is set and read after the join.
    std::atomic<bool> done{false};
    std::string got;
    std::thread client([&] {
      got = talk(path, bytes);
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // Each turn lasts at most about 20 ms, so the flag and the deadline are looked at again even
      // when no event arrives.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    client.join();
    return got;
  }

  // The reply to one command; number -99999 when it was not a reply frame.
  Platform::ScriptReply send(const std::string& term, std::optional<std::vector<std::string>> arguments) {
    // Absent arguments and an empty list are different commands here, and both are sent by the
    // tests.
    const std::string got = sendRaw(Platform::scriptFrame(Platform::encodeScriptCommand({term, arguments})));
    if (got.size() < Platform::kScriptFrameHeader ||
        Platform::scriptFrameLength(got.data()) != got.size() - Platform::kScriptFrameHeader) {
      // The raw bytes are kept as the text, so a failed expectation can print what came instead of
      // a reply.
      return {-99999, got};
    }
    return Platform::decodeScriptReply(got.substr(Platform::kScriptFrameHeader)).value_or(
        Platform::ScriptReply{-99999, got});
  }

  MainViewController& hub() { return *delegate->mainViewController(); }
  void signIn() {
    session = t.sdk->newSession();
    session->setUser(std::make_shared<Platform::VNTUser>("me", "Me", "", "me@vantrel.test"));
    hub().didLoginWithSession(session, false);
    // Runs what the login put on the scheduler, so that a test starts from a settled signed-in
    // state.
    t.scheduler->runPending();
  }
  std::shared_ptr<Platform::VNTUserSession> session;
};

TEST(ScriptCommandsTest, EachCommandReachesItsTargetAndReturnsNothing) {
  using Args = std::optional<std::vector<std::string>>;
  struct Case {
    const char* term;
    Args arguments;
    bool signedIn;
    // Runs after the reply has arrived and looks at the app directly; it may send more commands,
    // as the popover case does to close what it opened.
    std::function<void(ScriptSocket&)> check;
  } cases[] = {
      {"skip_opening_popover", Args{}, false, [](ScriptSocket& s) { EXPECT_TRUE(s.delegate->skipOpeningPop()); }},
      {"toggle_popover", Args{}, false,
       [](ScriptSocket& s) {
         EXPECT_TRUE(s.t.popover->isShown());
         EXPECT_EQ(s.send("toggle_popover", Args{}).number, 0);
         EXPECT_FALSE(s.t.popover->isShown());
       }},
      {"show_file_drop", Args{}, true,
       [](ScriptSocket& s) {
         EXPECT_TRUE(s.t.popover->isShown());
         EXPECT_EQ(s.hub().selectedTabViewIndex(), kTabFileDrop);
       }},
      {"toggle_environment_popup", Args{}, false,
       [](ScriptSocket& s) {
         ASSERT_NE(s.hub().loginViewController().environmentButton(), nullptr);
         EXPECT_NE(s.hub().loginViewController().environmentButton()->isHidden(), s.environmentHiddenBefore);
       }},
      {"drag_drop", Args{{"/a/one", "file:///b/two%20three"}}, true,
       [](ScriptSocket& s) {
         // The plain path is kept and the file URL becomes a path with its %20 decoded to a space.
         EXPECT_EQ(s.hub().fileDropViewController().filesToUpload(), (std::vector<std::string>{"/a/one", "/b/two three"}));
         EXPECT_FALSE(s.t.popover->isShown());  // no popover, no tab change
         EXPECT_NE(s.hub().selectedTabViewIndex(), kTabFileDrop);
       }},
      {"drag_drop", Args{std::vector<std::string>{}}, false,
       [](ScriptSocket& s) {
         const auto& files = s.hub().fileDropViewController().filesToUpload();
         // No list and an empty list both count as cleared.
         EXPECT_TRUE(!files || files->empty());
         EXPECT_FALSE(s.t.popover->isShown());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    ScriptSocket s;
    if (c.signedIn) s.signIn();
    // A leftover file shows that the command replaces the list: if it only added, the first case
    // would hold three files, and the empty one would still hold this.
    if (std::string(c.term) == "drag_drop") s.hub().fileDropViewController().setFilesToUpload(std::vector<std::string>{"/left/over"});
    // Read before the command, so the check can tell a toggle from a button that was already in
    // that state.
    if (auto* button = s.hub().loginViewController().environmentButton()) s.environmentHiddenBefore = button->isHidden();
    const Platform::ScriptReply reply = s.send(c.term, c.arguments);
    EXPECT_EQ(reply.number, 0) << reply.text;
    EXPECT_EQ(reply.text, "");
    c.check(s);
  }
}

// The opening popover is due between 500 and 1100 ms after launch. A command at 500 ms stops it,
// so at 1100 ms it has been shown 0 times; a command after it has opened neither closes it nor
// leads to a second showing.
TEST(ScriptCommandsTest, SkipOpeningPopoverDuringLaunchKeepsItClosedLaterChangesNothing) {
  ScriptSocket s;
  s.t.scheduler->advance(500ms);
  EXPECT_EQ(s.send("skip_opening_popover", std::nullopt).number, 0);
  s.t.scheduler->advance(600ms);
  EXPECT_EQ(s.t.popover->shows, 0);

  ScriptSocket later;
  later.t.scheduler->advance(1100ms);
  ASSERT_EQ(later.t.popover->shows, 1);
  EXPECT_EQ(later.send("skip_opening_popover", std::nullopt).number, 0);
  later.t.scheduler->advance(2s);
  EXPECT_EQ(later.t.popover->shows, 1);
  EXPECT_TRUE(later.t.popover->isShown());
}

TEST(ScriptCommandsTest, DownloadLocationOnlyAnswersAPendingRequestWithAnAbsoluteFolder) {
  ScriptSocket s;
  Platform::ScriptReply reply = s.send("set_download_location", std::vector<std::string>{"/ok/a"});
  EXPECT_EQ(reply.number, 1);
  EXPECT_EQ(reply.text, kNotAsked);
  EXPECT_EQ(s.send("set_download_location", std::nullopt).number, 0);  // no parameter: nothing to do

  // Collects each completion of the folder request; the single entry expected at the end shows
  // that refused folders did not complete it.
  std::vector<std::optional<std::string>> answers;
  s.hub().getFolderURLFromUser(
      "Choose", "",
      [](const std::string& f, Platform::VNTError* e) {
        // Stands in for the requester's own check: it takes paths that begin with /ok and refuses
        // the rest with code 9, which comes back as the reply number for /bad.
        if (f.starts_with("/ok")) return true;
        if (e) *e = Platform::VNTError{"V", 9, "Not writable"};
        return false;
      },
      [&](const std::optional<std::string>& f) { answers.push_back(f); });
  // Addresses that are relative, remote or hold a NUL get the bad parameter number and not 9, so
  // they are refused ahead of the requester's check. The raw NUL case would even pass that check,
  // as it begins with /ok. Its length of 10 is given so that the part after the NUL is kept.
  struct Refused {
    std::string folder;
    int number;
  } refused[] = {
      {"ok/relative", Platform::kScriptErrorBadParameter},
      {"https://vantrel.io/ok", Platform::kScriptErrorBadParameter},
      {"file://elsewhere/ok/x", Platform::kScriptErrorBadParameter},
      {std::string("/ok/a\0/etc", 10), Platform::kScriptErrorBadParameter},
      {"file:///ok/a%00b", Platform::kScriptErrorBadParameter},
      {"/bad", 9},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.folder);
    reply = s.send("set_download_location", std::vector<std::string>{r.folder});
    EXPECT_EQ(reply.number, r.number) << reply.text;
    // A refusal leaves the request open, which is why one request serves the whole table and the
    // good folder after it.
    EXPECT_TRUE(s.hub().folderRequestPending());
  }
  reply = s.send("set_download_location", std::vector<std::string>{"file:///ok/chosen"});
  EXPECT_EQ(reply.number, 0) << reply.text;
  EXPECT_FALSE(s.hub().folderRequestPending());
  // Run before the answers are compared, so that a completion still waiting on the scheduler is
  // counted.
  s.t.scheduler->runPending();
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/ok/chosen"}));
  EXPECT_EQ(s.send("set_download_location", std::vector<std::string>{"/ok/again"}).number, 1);  // once only
}

TEST(ScriptCommandsTest, UnknownMalformedAndOversizeCommands) {
  ScriptSocket s;
  EXPECT_EQ(s.send("format_disk", std::nullopt).number, Platform::kScriptErrorNotUnderstood);
  // A command that takes no parameter refuses one, and the popover stays closed.
  EXPECT_EQ(s.send("toggle_popover", std::vector<std::string>{"x"}).number, Platform::kScriptErrorBadParameter);
  EXPECT_FALSE(s.t.popover->isShown());

  struct Case {
    const char* name;
    // Sent as they are, without the encoder, so frames can be built that send() would never
    // produce. The short frame is given its length of 8 because it begins with NUL bytes, which
    // would end a C string at once.
    std::string bytes;
    std::string reply;  // the whole answer
  } cases[] = {
      {"not JSON", Platform::scriptFrame("{term"),
       Platform::scriptFrame(Platform::encodeScriptReply({Platform::kScriptErrorUnreadable, "The command could not be read."}))},
      {"arguments not strings", Platform::scriptFrame(R"({"term":"drag_drop","arguments":[1]})"),
       Platform::scriptFrame(Platform::encodeScriptReply({Platform::kScriptErrorUnreadable, "The command could not be read."}))},
      {"nested past the limit", Platform::scriptFrame(std::string(100, '[')),
       Platform::scriptFrame(Platform::encodeScriptReply({Platform::kScriptErrorUnreadable, "The command could not be read."}))},
      {"oversize: dropped unread",
       Platform::scriptFrame(std::string(Platform::kMaxScriptFrame + 1, ' ')), ""},
      {"short frame, peer gives up", std::string("\0\0\0\x10{\"te", 8), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared byte for byte, header included; an empty string means that the connection closed
    // without an answer.
    EXPECT_EQ(s.sendRaw(c.bytes), c.reply);
  }
  EXPECT_EQ(s.handled, 2);  // only the two well-formed commands reached the handler
  EXPECT_EQ(s.send("toggle_popover", std::nullopt).number, 0);  // still serving
}

TEST(ScriptCommandsTest, AnotherUsersConnectionIsRefusedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ScriptSocket s;
  // Open the way in (the folder and socket are ours alone) so that only the peer check stands.
  for (fs::path p = s.folder; p != s.t.dir.path().parent_path(); p = p.parent_path()) {
    // The walk goes from the scripts folder up to the test's temporary folder and stops at its
    // parent. The execute bit alone lets another user pass through a folder without listing it.
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  }
  // Connecting to a Unix socket on Linux needs write permission on its file.
  fs::permissions(s.path, fs::perms::all, fs::perm_options::replace);
  const std::string frame = Platform::scriptFrame(Platform::encodeScriptCommand({"skip_opening_popover", std::nullopt}));
  // The frame is built before the fork, so the child only has to switch user, connect, send and
  // read.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user ID is no longer root, setgid would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    const int fd = connectTo(s.path);
    if (fd < 0) _exit(4);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    // _exit skips the exit handlers copied from the parent, which belong to the test process.
    // Codes 3 and 4 mean that the child could not switch user or connect, so neither can pass for
    // a refusal.
    _exit(n > 0 ? 1 : 0);  // 0: dropped without a reply
  }
  ASSERT_GT(child, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  pid_t reaped = 0;
  // The server runs on this thread, so a blocking wait would leave the child waiting for an answer
  // that can't come. WNOHANG lets the loop turn between looks.
  while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // A child that outlasts the deadline is killed and reaped; it then ended by a signal, so the
  // WIFEXITED check below fails the test.
  if (reaped == 0) ::kill(child, SIGKILL), ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The closed connection alone does not show that the command was ignored; the handler count and
  // the unchanged flag do.
  EXPECT_EQ(s.handled, 0);
  EXPECT_FALSE(s.delegate->skipOpeningPop());
}

}  // namespace
