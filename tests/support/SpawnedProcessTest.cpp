#include "tests/support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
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

// A program that cannot start says why, also where its output was to go.
TEST(SpawnedProcessTest, AFailedStartSaysWhy) {
  TempDir dir;
  const std::string missing = (dir / "no-such-program").string();
  SpawnedProcess process({missing}, SpawnedProcess::Options().output_to((dir / "out").string()));
  EXPECT_FALSE(process.started());
  const std::string why = "cannot start " + missing + ": No such file or directory";
  EXPECT_EQ(process.start_error(), why);
  EXPECT_EQ(TempDir::read(dir / "out"), why + "\n");
}

}  // namespace
}  // namespace VantrelTest
