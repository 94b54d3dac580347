// Once the agent is stopping, a further Ctrl-C or SIGTERM changes nothing:
// killed by it half-way through its stop, the agent would leave its socket
// file in shared /var/tmp (refusing every other account's agent) and lose the
// last lines of its log. The signal that follows the first comes at once or
// within a millisecond, where the stop runs, and keeps coming until the agent
// has ended, so that every step of the stop and of the exit meets one.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/e2e/AgentHarness.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

using namespace std::chrono_literals;

class RepeatedSignal : public ::testing::Test {
 protected:
  // Each run of this test has a /var/tmp of its own, so runs side by side
  // never meet at the fixed socket path.
  static void SetUpTestSuite() { var_tmp_ = std::make_unique<PrivateMounts>(std::vector<std::string>{"/var/tmp"}); }
  static void TearDownTestSuite() { var_tmp_.reset(); }
  static inline std::unique_ptr<PrivateMounts> var_tmp_;
};

TEST_F(RepeatedSignal, ASecondSignalDuringTheStopChangesNothing) {
  ASSERT_FALSE(ostrevan_path().empty()) << "OSTREVAN names no program";
  if (!var_tmp_->mounted()) GTEST_SKIP() << "no private /var/tmp (" << var_tmp_->why() << "): the socket path is shared";
  struct Case {
    const char* name;
    int second;
  };
  const Case cases[] = {{"Ctrl-C twice", SIGINT}, {"Ctrl-C, then SIGTERM", SIGTERM}};
  // Gaps between the first signal and the next ones, spread over the time the
  // stop takes.
  const std::chrono::microseconds gaps[] = {0us, 100us, 300us, 500us, 700us, 1000us};
  constexpr int kRounds = 3;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      for (const std::chrono::microseconds gap : gaps) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(gap.count()) + " us apart, round " +
                     std::to_string(round));
        AgentHome home;
        AgentProcess agent(home, std::vector<std::string>{});
        ASSERT_TRUE(wait_until([&] { return answers(kUserSocketPath) || !agent.running(); }, 60s));
        ASSERT_TRUE(agent.running()) << agent.output();
        agent.signal(SIGINT);
        std::this_thread::sleep_for(gap);
        // running() reaps the agent once it has ended: no signal goes to a
        // process id that may have been reused.
        while (agent.running()) {
          agent.signal(c.second);
          std::this_thread::sleep_for(100us);
        }
        const std::optional<int> status = agent.wait_exit(30s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << agent.output();
        struct stat info {};
        EXPECT_NE(::lstat(kUserSocketPath, &info), 0) << "the socket file stayed";
        const std::string log = home.log_text();
        EXPECT_NE(log.find("Ostrevan exiting"), std::string::npos) << log;
        if (::lstat(kUserSocketPath, &info) == 0) ::unlink(kUserSocketPath);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace VantrelTest
