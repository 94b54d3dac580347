#include "agent/AgentProgram.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/env/fake/FakeEnv.h"
#include "platform/signals/TermSignalWatch.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/TempDir.h"

namespace Vantrel {
namespace {

TEST(AgentCommandLine, OptionsInShortOrLongFormAndNothingElse) {
  const char* argv[] = {"/opt/bin/ostrevan", "--daemon", "stray", "-n"};
  const CommandLine line = parse_command_line(4, argv);
  EXPECT_EQ(line.program, "/opt/bin/ostrevan");
  EXPECT_TRUE(line.has("-d", "--daemon"));
  EXPECT_TRUE(line.has("-n", "--no-keep-alive"));
  EXPECT_FALSE(line.has("-f", "--force"));
  EXPECT_FALSE(line.has("-h", "--help"));
}

TEST(AgentCommandLine, NoArgumentsAtAllIsRefused) {
  try {
    parse_command_line(0, nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Bad args to main.");
  }
}

TEST(AgentCommandLine, UsageNamesTheProgramWithoutItsFolder) {
  const std::string text = usage_text("/opt/bin/ostrevan");
  const std::string first_line = "\x1b[0mUSAGE: \x1b[1mostrevan\x1b[2m [options] \x1b[0m\n";
  EXPECT_EQ(text.substr(0, first_line.size()), first_line);
  EXPECT_EQ(usage_text("ostrevan"), text);
  // Plain, for output that is no terminal.
  const std::string plain = usage_text("/opt/bin/ostrevan", false);
  EXPECT_EQ(plain.substr(0, 27), "USAGE: ostrevan [options] \n");
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
}

// The SIGTERM watch starts first and goes with the run: after a start-up
// that fails, this thread takes SIGTERM as it did before.
TEST(AgentRun, AFailedStartStopsTheTermSignalWatch) {
  Platform::FakeEnv env;
  VantrelTest::TempDir dir;
  VantrelTest::sandbox_agent_folders(env, dir.path());
  Platform::FolderRoots roots = env.folder_roots();
  roots.is_root = true;  // user mode as root without --force is refused
  env.set_folder_roots(roots);
  ASSERT_FALSE(Platform::term_signal_blocked());
  char program[] = "ostrevan";
  char* argv[] = {program};
  EXPECT_EQ(run_agent(1, argv, env), 1);
  EXPECT_FALSE(Platform::term_signal_blocked());
}

}  // namespace
}  // namespace Vantrel
