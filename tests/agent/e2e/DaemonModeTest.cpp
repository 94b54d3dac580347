// Daemon mode under systemd-socket-activate: the socket comes from the
// launcher, and the agent ends by itself once it has been idle.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/agent/e2e/AgentHarness.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

const char* const kLauncher = "/usr/bin/systemd-socket-activate";

std::vector<std::string> launcher(const AgentHome& home, const std::string& socket_path) {
  std::vector<std::string> prefix = {kLauncher, "--listen=" + socket_path, "--fdname=AgentListener",
                                     "-E", "VANTREL_JOB_LABEL=com.vantrel.Ostrevan"};
  // The launcher hands its child only the variables it is told to.
  for (const std::string& entry : home.environment()) {
    prefix.push_back("-E");
    prefix.push_back(entry);
  }
  return prefix;
}

TEST(AgentDaemonMode, ServesTheLaunchersSocketAndEndsWhenIdle) {
  ASSERT_FALSE(ostrevan_path().empty()) << "OSTREVAN names no program";
  if (!std::filesystem::exists(kLauncher)) GTEST_SKIP() << kLauncher << " is not installed";
  AgentHome home;
  home.seed_setting("process_timeout_seconds", 1);
  const std::string socket_path = (home.path() / "agent.sock").string();

  AgentProcess agent(home, {"--daemon"}, launcher(home, socket_path));
  // The launcher starts the agent on the first connection. Its socket file
  // appears at bind, before it listens: try until a connection is made.
  std::optional<std::string> reply;
  ASSERT_TRUE(wait_until([&] {
    reply = send_request(socket_path, R"({"session_id":"d","start":{"os_user_id":"u"}})");
    return reply.has_value() || !agent.running();
  })) << agent.output();
  ASSERT_TRUE(reply.has_value()) << agent.output();
  EXPECT_EQ(*reply, kOkReply) << agent.output();

  const std::optional<int> status = agent.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the agent did not end when idle";
  EXPECT_EQ(*status, 0) << agent.output();
  const std::string log = home.log_text();
  EXPECT_NE(log.find("on_socket_acceptor_timeout"), std::string::npos) << log;
  EXPECT_NE(log.find("Ostrevan exiting"), std::string::npos) << log;
}

}  // namespace
}  // namespace VantrelTest
