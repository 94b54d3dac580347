// The agent program's answers that come before it serves anything: usage,
// refusals and check-in failures. None of them creates the user-mode socket.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/agent/e2e/AgentHarness.h"

namespace VantrelTest {
namespace {

const std::string kUsage =
    "\x1b[0mUSAGE: \x1b[1mostrevan\x1b[2m [options] \x1b[0m\n"
    "\x1b[1m-h, --help\x1b[0m            Output this help message.\n"
    "\x1b[1m-d, --daemon\x1b[0m          Start in daemon mode, which checks in to launchd.  If omitted, starts in "
    "user mode.\n"
    "\x1b[1m-n, --no-keep-alive\x1b[0m   In user mode, terminate gracefully when all work is finished.\n"
    "\x1b[1m-f, --force\x1b[0m           In user mode, allow it to run as root.\n";

TEST(AgentCommandLine, AnswersWithoutServing) {
  ASSERT_FALSE(ostrevan_path().empty()) << "OSTREVAN names no program";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool as_root;
    std::string output;
  };
  const Case cases[] = {
      {"help", {"--help"}, false, kUsage},
      {"help among other options", {"-d", "stray", "-h", "-n"}, false, kUsage},
      {"daemon mode outside a service manager", {"--daemon"}, false,
       "ERROR starting up Ostrevan: Launch Check-in failure.\n"},
      {"user mode as root without --force", {"stray"}, true,
       "ERROR starting up Ostrevan: Avoiding starting in user mode as root.  Use -f to run as root without "
       "launchd.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_root && ::geteuid() != 0) continue;  // only root can be refused as root
    AgentHome home;
    AgentProcess agent(home, c.args, {}, /*as_home_user=*/!c.as_root);
    const std::optional<int> status = agent.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(agent.output(), c.output);
  }
}

}  // namespace
}  // namespace VantrelTest
