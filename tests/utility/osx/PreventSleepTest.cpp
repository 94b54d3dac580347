/*
 * Checks that a PreventSleep object holds off sleep from its construction to its destruction and
 * logs both moments. A fake inhibitor, passed in or found through the environment, records the
 * holds, and captured log lines are compared exactly. Destroying the object on another thread must
 * end the process, so that runs in a child. The last test uses the host's real inhibitor and is
 * skipped where holds are refused.
 */
#include "vantrel/utility/osx/PreventSleep.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/env/fake/FakeEnv.h"
#include "platform/power/fake/FakeSleepInhibitor.h"
#include "tests/support/LogCapture.h"

namespace {

using Vantrel::Platform::FakeSleepInhibitor;

// Keeps other loggers quiet below FATAL, so that the captured lines are those of PreventSleep.
const char kOnlyPreventSleep[] = R"({"Levels":{"Default":"FATAL","M.PreventSleep":"DEBUG"}})";

std::vector<std::string> texts(const std::vector<VantrelTest::LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.level + " " + line.text);
  return out;
}

TEST(PreventSleepTest, HoldLastsAsLongAsTheObjectAndIsLogged) {
  struct Case {
    const char* name;
    std::string reason;
    bool refused;
    std::optional<std::string> held_reason;
    std::vector<std::string> lines;
  };
  // A byte of \xff can't occur in UTF-8, so that hold is taken without a name while the log keeps
  // the bytes as given. A refused hold has nothing to release and therefore logs no leaving line.
  const Case cases[] = {
      {"granted", "Uploading 3 files", false, "Uploading 3 files",
       {"INFO Entering no-sleep mode: Uploading 3 files", "INFO Leaving no-sleep mode."}},
      {"shell characters are plain text", "$(reboot); `id`", false, "$(reboot); `id`",
       {"INFO Entering no-sleep mode: $(reboot); `id`", "INFO Leaving no-sleep mode."}},
      {"not UTF-8: unnamed hold", "bad \xff text", false, std::nullopt,
       {"INFO Entering no-sleep mode: bad \xff text", "INFO Leaving no-sleep mode."}},
      {"refused: only the entering line", "Uploading", true, std::nullopt, {"INFO Entering no-sleep mode: Uploading"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::LogCapture capture(kOnlyPreventSleep);
    auto inhibitor = std::make_shared<FakeSleepInhibitor>();
    // Must come before the object is made, because the constructor is what asks for the hold.
    if (c.refused) inhibitor->refuse();
    {
      PreventSleep prevent(c.reason, inhibitor);
      const auto held = inhibitor->held();
      if (c.refused) {
        EXPECT_TRUE(held.empty());
      } else {
        ASSERT_EQ(1u, held.size());
        EXPECT_EQ(c.held_reason, held.begin()->second);
      }
    }
    EXPECT_TRUE(inhibitor->held().empty());
    // Read after the block has ended, so that the leaving line is included.
    EXPECT_EQ(c.lines, texts(capture.finish()));
  }
}

TEST(PreventSleepTest, EachObjectHoldsItsOwn) {
  Vantrel::Platform::FakeEnv env;  // the objects hold through the environment's inhibitor
  const auto& inhibitor = env.inhibitor;
  auto first = std::make_unique<PreventSleep>("a");
  {
    PreventSleep second("b");
    // Two objects have two holds, not a shared one; ending the second must leave the first in
    // place.
    EXPECT_EQ(2u, inhibitor->held().size());
  }
  ASSERT_EQ(1u, inhibitor->held().size());
  EXPECT_EQ("a", inhibitor->held().begin()->second);
  first.reset();
  EXPECT_TRUE(inhibitor->held().empty());
}

TEST(PreventSleepDeathTest, DestructionOnAnotherThreadEndsTheProcess) {
  // This style starts the test program anew for the child instead of only forking, which suits a
  // statement that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto inhibitor = std::make_shared<FakeSleepInhibitor>();
        auto prevent = std::make_unique<PreventSleep>("work", inhibitor);
        std::thread([&] { prevent.reset(); }).join();
      },
      "PreventSleep object was destructed on a different thread");
}

TEST(PreventSleepTest, SystemInhibitorHoldsAndReleases) {
  auto inhibitor = Vantrel::Platform::Env::host().sleep_inhibitor();
  const uint32_t id = inhibitor->acquire(std::string("Vantrel test"));
  // An id of 0 stands for a refused hold, so there is nothing to release.
  if (id == 0) GTEST_SKIP() << "no logind on a system bus here: holds are refused";
  inhibitor->release(id);
  inhibitor->release(id);  // a second release is ignored
}

}  // namespace
