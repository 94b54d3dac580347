// Stopping a watch while signals arrive and its handler runs. SIGTERM is
// blocked in this process's main thread first, so a signal no watch takes
// waits instead of ending the test.
#include "platform/signals/TermSignalWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "tests/support/WaitUntil.h"

namespace {

using Vantrel::Platform::TermSignalWatch;

struct Round {
  std::atomic<bool> destroyed{false};
  std::atomic<int> calls{0};
  std::atomic<int> late_calls{0};  // calls that began after the destructor returned
};

TEST(TermSignalWatchRaceTest, NoHandlerCallBeginsAfterTheWatchIsGone) {
  Vantrel::Platform::block_term_signal();
  int calls = 0;
  for (int i = 0; i < 300; ++i) {
    auto round = std::make_shared<Round>();
    {
      const TermSignalWatch watch([round] {
        if (round->destroyed) ++round->late_calls;
        ++round->calls;
      });
      ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
      if (i % 3 == 0) {
        ASSERT_TRUE(VantrelTest::wait_until([&] { return round->calls > 0; }));
      }
    }
    round->destroyed = true;
    EXPECT_EQ(round->late_calls, 0) << "round " << i;
    calls += round->calls;
  }
  EXPECT_GE(calls, 100);  // every third round waited for its call
}

}  // namespace
