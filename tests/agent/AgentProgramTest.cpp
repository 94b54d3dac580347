#include "agent/AgentProgram.h"

#include <gtest/gtest.h>

#include <stdexcept>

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
}

}  // namespace
}  // namespace Vantrel
