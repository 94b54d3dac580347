/*
 * Checks which environment AppEnv::current() returns as fakes come and go, and how the host one
 * behaves. Constructing a FakeAppEnv makes it current and destroying it brings back the one
 * before, so nested scopes unwind like a stack.
 */
#include "platform/appenv/AppEnv.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/appenv/fake/FakeAppEnv.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;

TEST(AppEnvTest, AFakeServesWhileItLivesThenTheOneBeforeIsBack) {
  VantrelTest::testApplication();
  AppEnv& host = AppEnv::host();
  EXPECT_EQ(&host, &AppEnv::current());
  {
    FakeAppEnv outer;
    EXPECT_EQ(&outer, &AppEnv::current());
    {
      FakeAppEnv inner;
      EXPECT_EQ(&inner, &AppEnv::current());
      EXPECT_EQ(inner.manualScheduler, AppEnv::current().scheduler());
    }
    EXPECT_EQ(&outer, &AppEnv::current());
  }
  EXPECT_EQ(&host, &AppEnv::current());
}

TEST(AppEnvTest, HostKeepsOneSchedulerAndRefusesAnUnreadableScenario) {
  VantrelTest::testApplication();
  AppEnv& host = AppEnv::host();
  EXPECT_EQ(host.scheduler(), host.scheduler());
  EXPECT_EQ(host.processLimits(), host.processLimits());

  VantrelTest::TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  try {
    host.makeSDK(missing, "com.Vantrel.Vantrel2.test", {});
    // Reached only when makeSDK returns normally; without it a missing exception would let the
    // test pass.
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ("scenario: cannot read " + missing, std::string(error.what()));
  }
  // Unlike the missing file, this one exists but does not hold valid JSON; only the exception's
  // type is checked.
  dir.write("bad.json", "{ not json");
  EXPECT_THROW(host.makeSDK((dir.path() / "bad.json").string(), "com.Vantrel.Vantrel2.test", {}),
               std::runtime_error);
}

}  // namespace
