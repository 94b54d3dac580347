#include "tests/support/SpawnedProcess.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

namespace VantrelTest {
namespace {

// A test that blocks SIGTERM for a watch of its own still stops its children
// with it: they start with nothing blocked.
TEST(SpawnedProcessTest, StopSignalReachesChildrenOfAProcessThatBlocksIt) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
  SpawnedProcess sleeper({"sleep", "30"}, SpawnedProcess::Options().on_path().stopped_by(SIGTERM));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(sleeper.started());
  sleeper.signal(SIGTERM);
  EXPECT_EQ(sleeper.wait(std::chrono::seconds(10)), 128 + SIGTERM);
}

}  // namespace
}  // namespace VantrelTest
