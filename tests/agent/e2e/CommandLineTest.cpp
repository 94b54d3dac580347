// The agent program's answers that come before it serves anything: usage
// (on standard output), refusals and check-in failures (on standard error).
// None of them creates the user-mode socket. Standard output is a file here,
// so the usage text carries no terminal styles.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/agent/e2e/AgentHarness.h"
#include "tests/support/ScopedEnv.h"

namespace VantrelTest {
namespace {

const std::string kUsage =
    "USAGE: ostrevan [options] \n"
    "-h, --help            Output this help message.\n"
    "-d, --daemon          Start in daemon mode, on the socket that systemd socket activation hands over.  If "
    "omitted, starts in user mode.\n"
    "-n, --no-keep-alive   In user mode, terminate gracefully when all work is finished.\n"
    "-f, --force           In user mode, allow it to run as root.\n";

TEST(AgentCommandLine, AnswersWithoutServing) {
  ASSERT_FALSE(ostrevan_path().empty()) << "OSTREVAN names no program";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool as_root;
    int status;
    std::string output;
    bool on_error;  // the output goes to standard error alone, else to standard output
    // In the log as well; empty: nothing expected (logging starts with the
    // engine, after the root check).
    std::string logged;
  };
  const Case cases[] = {
      {"help", {"--help"}, false, 0, kUsage, false, ""},
      {"help among other options", {"-d", "stray", "-h", "-n"}, false, 0, kUsage, false, ""},
      {"daemon mode outside a service manager", {"--daemon"}, false, 1,
       "ERROR starting up Ostrevan: Launch Check-in failure.\n", true,
       "ERROR starting up Ostrevan: Launch Check-in failure."},
      {"user mode as root without --force", {"stray"}, true, 1,
       "ERROR starting up Ostrevan: Avoiding starting in user mode as root.  Use -f to run as root without "
       "launchd.\n",
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_root && ::geteuid() != 0) continue;  // only root can be refused as root
    AgentHome home;
    AgentProcess agent(home, c.args, {}, /*as_home_user=*/!c.as_root);
    const std::optional<int> status = agent.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(agent.output(), c.output);
    EXPECT_EQ(agent.errors(), c.on_error ? c.output : "");
    if (!c.logged.empty()) {
      EXPECT_NE(home.log_text().find(c.logged), std::string::npos) << home.log_text();
    }
  }
}

// A copy of the agent with no Info.json near it (one put on the PATH, say)
// keeps its settings in its own file all the same.
TEST(AgentCommandLine, ACopyWithoutItsInfoFileKeepsItsOwnSettings) {
  ASSERT_FALSE(ostrevan_path().empty()) << "OSTREVAN names no program";
  AgentHome home;
  // Deep enough that no folder searched for an Info.json is outside the home.
  const std::filesystem::path copy = home.path() / "a/b/bin/ostrevan";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(ostrevan_path(), copy);
  const ScopedEnv run_the_copy("OSTREVAN", copy.string());
  // Outside a service manager it reads its settings as it starts, then stops.
  AgentProcess agent(home, {"--daemon"});
  EXPECT_EQ(agent.wait_exit(std::chrono::seconds(20)), 1) << agent.output();
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(home.settings_file().parent_path()))
    if (entry.path().extension() == ".json") written.push_back(entry.path().filename());
  EXPECT_EQ(written, std::vector<std::string>{home.settings_file().filename()});
  EXPECT_NE(TempDir::read(home.settings_file()).find("\"default_environment\""), std::string::npos);
}

}  // namespace
}  // namespace VantrelTest
