#include "agent/Engine.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {
namespace {

// The engine's logging echoes each line to standard output while the
// environment it is set up with says a debugger is attached. Once per
// process, so this binary holds only this case.
TEST(EngineLoggingTest, EchoesWhileTheEnvironmentSaysADebuggerIsAttached) {
  Platform::FakeEnv env;
  env.machine.traced = true;
  VantrelTest::TempDir dir;
  testing::internal::CaptureStdout();
  set_up_engine_logging(env, dir.path().string().c_str(), "agent", nullptr, nullptr);
  Log::log_printf(Log::Error, Log::kMain, "echoed while traced");
  Log::shutdown_logging();
  std::cout.flush();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("echoed while traced"), std::string::npos) << out;
}

}  // namespace
}  // namespace Vantrel
