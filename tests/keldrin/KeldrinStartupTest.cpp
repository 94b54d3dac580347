// How the helper program starts: under socket activation, at a socket of its
// own, and the start-ups it refuses.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "keldrin/HelperClient.h"
#include "keldrin/HelperProtocol.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"


namespace Vantrel::Keldrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started program, ended with SIGTERM when the object goes.
struct Program : VantrelTest::SpawnedProcess {
  explicit Program(const std::vector<std::string>& args) : SpawnedProcess(args, Options().stopped_by(SIGTERM)) {}
};

// Gives each test a temporary directory of its own, holding the one allowed root and a
// configuration that names it. Sockets go there too, so tests can reuse names such as "own" and
// "made" without meeting.
class KeldrinStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the configuration must be owned by root";
    if (!std::getenv("KELDRIN")) GTEST_SKIP() << "KELDRIN is not set (run through ctest)";
    fs::create_directories(dir_.path() / "root");
    // The temporary stream is closed at the end of this statement, so the text is written before a
    // program reads it. The chmod then fixes the mode whatever the umask; a group-writable
    // configuration would be refused.
    std::ofstream(config_) << "allowed_root = " << (dir_.path() / "root").string() << "\n";
    ::chmod(config_.c_str(), 0644);
  }

  static std::unique_ptr<HelperClient> connect_when_up(const std::string& socket) {
    std::unique_ptr<HelperClient> client;
    // The assignment inside the predicate keeps the very connection that succeeded. A helper still
    // starting up yields null and is tried again; after 30 seconds the caller gets null.
    VantrelTest::wait_until([&] { return (client = HelperClient::connect(socket)) != nullptr; }, 30s);
    return client;
  }

  // Returns the error code from the helper's reply, 0 for success. 999 covers no connection, no
  // reply and a reply without the code, so a caller expecting 0 fails in each of these.
  std::int64_t mkdir_through(const std::string& socket) {
    auto client = connect_when_up(socket);
    if (!client) return 999;
    auto reply = client->call({{kVantrelHelperToolRequest, std::string(kVantrelHelperToolMkDir)},
                               {kVantrelHelperToolSrcPath, (dir_.path() / "root" / "made").string()}},
                              30s);
    return reply ? get_int64(*reply, kVantrelHelperToolErrorCode).value_or(999) : 999;
  }

  VantrelTest::TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialised in declaration
  // order.
  fs::path config_ = dir_.path() / "keldrin.conf";
  // Members are initialised before SetUp can skip, and making a std::string from a null pointer is
  // undefined behaviour, hence the fallback.
  std::string keldrin_ = std::getenv("KELDRIN") ? std::getenv("KELDRIN") : "";
};

TEST_F(KeldrinStartupTest, ServesTheSocketSystemdHandsOver) {
  if (::access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is missing";
  std::string socket = (dir_.path() / "Keldrin").string();
  // The activator listens itself and starts keldrin when a client connects, so a connection can
  // succeed before the helper runs. No --socket is passed: the helper has to take the descriptor
  // it inherits.
  Program activator({"/usr/bin/systemd-socket-activate", "--listen=" + socket, "--fdname=Keldrin", keldrin_,
                     "--config", config_.string()});
  ASSERT_TRUE(activator.started());
  EXPECT_EQ(mkdir_through(socket), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "root" / "made"));
}

TEST_F(KeldrinStartupTest, MakesItsOwnSocketGroupReadable) {
  std::string socket = (dir_.path() / "own").string();
  Program helper({keldrin_, "--socket", socket, "--config", config_.string()});
  EXPECT_EQ(mkdir_through(socket), 0);
  // Looked at after the call, which waited for the socket, and while the helper is still in scope.
  // The mask drops the file type bits, leaving read and write for owner and group.
  struct stat info{};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
}

TEST_F(KeldrinStartupTest, RequestToolPrintsTheHelpersReply) {
  const char* tool = std::getenv("KELDRIN_REQUEST");
  if (!tool) GTEST_SKIP() << "KELDRIN_REQUEST is not set (run through ctest)";
  std::string socket = (dir_.path() / "own").string();
  Program helper({keldrin_, "--socket", socket, "--config", config_.string()});
  // Waits for the socket, since the tool below is run just once. This client is dropped at the end
  // of the statement.
  ASSERT_TRUE(connect_when_up(socket));
  const fs::path made = dir_.path() / "root" / "by-tool";
  auto result = VantrelTest::run(std::string(tool) + " --socket " + VantrelTest::shell_quoted(socket) +
                                     " kVantrelHelperToolRequest=string:kVantrelHelperToolMkDir"
                                     " kVantrelHelperToolSrcPath=string:" + VantrelTest::shell_quoted(made) +
                                     " kVantrelHelperToolFileMode=int64:0750",
                                 false);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "kVantrelHelperToolErrorCode=int64:0\n");
  struct stat info{};
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The tool must read the leading zero as octal: decimal 750 is 01356, which would leave 0356
  // here.
  EXPECT_EQ(info.st_mode & 0777, 0750u);
}

TEST_F(KeldrinStartupTest, RefusedStartUpsExitWithStatusOne) {
  // Same text as the good configuration, so the 0664 mode alone can cause the refusal. bad.conf is
  // the reverse: an acceptable mode around a refused line.
  fs::path writable = dir_.path() / "writable.conf";
  std::ofstream(writable) << "allowed_root = " << (dir_.path() / "root").string() << "\n";
  ::chmod(writable.c_str(), 0664);
  fs::path bad = dir_.path() / "bad.conf";
  std::ofstream(bad) << "installer = dpkg\n";
  ::chmod(bad.c_str(), 0644);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no socket handed over and none asked for", {keldrin_, "--config", config_.string()}},
      {"group-writable configuration", {keldrin_, "--socket", (dir_.path() / "a").string(), "--config", writable.string()}},
      {"bad configuration", {keldrin_, "--socket", (dir_.path() / "b").string(), "--config", bad.string()}},
      {"missing configuration", {keldrin_, "--socket", (dir_.path() / "c").string(), "--config", (dir_.path() / "none").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program helper(c.args);
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(helper.wait(), 1);
  }
  // The test flag accepts the group-writable file.
  Program relaxed({keldrin_, "--socket", (dir_.path() / "d").string(), "--config", writable.string(),
                   "--allow-unowned-config"});
  // Same file as in the group-writable case above, so the flag is what makes the difference.
  EXPECT_EQ(mkdir_through((dir_.path() / "d").string()), 0);
}

TEST_F(KeldrinStartupTest, PrintsItsEmbeddedPropertyLists) {
  struct Case {
    const char* flag;
    const char* must_hold;
  };
  // The text about the identifier stops at the opening quote, leaving the certificate name open.
  // The launchd one also pins the tabs and line breaks.
  const Case cases[] = {
      {"--print-info-plist", "<key>SMAuthorizedClients</key>"},
      {"--print-info-plist", "identifier com.Vantrel.Vantrel2Updater and certificate leaf[subject.CN] = \""},
      {"--print-launchd-plist", "<key>MachServices</key>\n\t<dict>\n\t\t<key>Keldrin</key>\n\t\t<true/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    FILE* pipe = ::popen((keldrin_ + " " + c.flag).c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    // The output was read to its end first, so the program does not meet a closed pipe while
    // writing. 0 means a normal exit with status 0.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_NE(output.find(c.must_hold), std::string::npos) << output;
  }
}

// Needs neither root nor a socket.
TEST(KeldrinProgramsTest, HelpIsPlainTextOnStandardOutput) {
  const char* keldrin = std::getenv("KELDRIN");
  const char* request = std::getenv("KELDRIN_REQUEST");
  if (!keldrin || !request) GTEST_SKIP() << "KELDRIN and KELDRIN_REQUEST are not set (run through ctest)";
  struct Case {
    std::string command;
    int exit_code;
    const char* starts;  // of standard output
  };
  const Case cases[] = {
      {std::string(request) + " --help", 0, "usage: keldrin-request "},
      {std::string(request) + " -h", 0, "usage: keldrin-request "},
      {std::string(keldrin) + " --help", 0, "usage: keldrin "},
      {std::string(request) + " --bogus", 2, ""},
      {std::string(request) + " --timeout soon kVantrelHelperToolRequest=string:x", 2, ""},
      {std::string(request) + " --timeout 9223372036854775807 kVantrelHelperToolRequest=string:x", 2, ""},
      {std::string(request) + " --timeout 604801 kVantrelHelperToolRequest=string:x", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Standard error is dropped, so the checks below see standard output alone.
    auto result = VantrelTest::run(c.command + " 2>/dev/null", false);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(result.output.rfind(c.starts, 0), 0u) << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    if (c.exit_code != 0) {
      EXPECT_EQ(result.output, "");
    }
  }
}

}  // namespace
}  // namespace Vantrel::Keldrin
