#include "vantrel/utility/osx/ScopedThreadPriority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

using namespace Vantrel::Thread;

namespace {

int thread_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}
int thread_io_class(pid_t tid = ::gettid()) { return static_cast<int>(::syscall(SYS_ioprio_get, 1, tid)) >> 13; }
int thread_io_level() { return static_cast<int>(::syscall(SYS_ioprio_get, 1, ::gettid())) & 0x1fff; }

// Each case runs on a fresh thread so that the test thread keeps its priorities.
template <typename F>
void on_fresh_thread(F&& f) {
  std::thread(std::forward<F>(f)).join();
}

TEST(ScopedThreadPriorityTest, CpuScopesNestAndRestore) {
  on_fresh_thread([] {
    int before = thread_nice();
    {
      ScopedThreadPriority<LowCPUPriority> outer;
      EXPECT_EQ(thread_nice(), 19);
      {
        ScopedThreadPriority<LowCPUPriority> inner;
        EXPECT_EQ(thread_nice(), 19);
      }
      EXPECT_EQ(thread_nice(), 19);
    }
    if (::geteuid() != 0) GTEST_SKIP() << "restoring a higher priority needs CAP_SYS_NICE";
    EXPECT_EQ(thread_nice(), before);
  });
}

TEST(ScopedThreadPriorityTest, IoScopeLowersOnlyItsThreadAndRestores) {
  pid_t test_thread = ::gettid();
  int test_thread_class = thread_io_class();
  on_fresh_thread([&] {
    int class_before = thread_io_class();
    int level_before = thread_io_level();
    {
      ScopedThreadPriority<LowIOPriority> outer;
      EXPECT_EQ(thread_io_class(), 2);  // best effort
      EXPECT_EQ(thread_io_level(), 7);  // its lowest level
      EXPECT_EQ(thread_io_class(test_thread), test_thread_class);
      { ScopedThreadPriority<LowIOPriority> inner; }
      EXPECT_EQ(thread_io_level(), 7);
    }
    EXPECT_EQ(thread_io_class(), class_before);
    EXPECT_EQ(thread_io_level(), level_before);
  });
}

TEST(ScopedThreadPriorityTest, BackgroundScopeUsesTheIdleBand) {
  on_fresh_thread([] {
    int before = ::sched_getscheduler(0);
    {
      ScopedThreadPriority<BackgroundPriority> scope;
      EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
    }
    EXPECT_EQ(::sched_getscheduler(0), before);
  });
}

TEST(ScopedThreadPriorityTest, RefusedEnterThrowsAndRestoresNothing) {
  on_fresh_thread([] {
    sched_param param{};
    param.sched_priority = 1;
    if (::sched_setscheduler(0, SCHED_FIFO, &param) != 0) GTEST_SKIP() << "no right to use a real-time policy here";
    try {
      ScopedThreadPriority<BackgroundPriority> scope;
      ADD_FAILURE() << "entered the background band from a real-time policy";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to enter background mode with error: " + std::to_string(EINVAL));
    }
    EXPECT_EQ(::sched_getscheduler(0), SCHED_FIFO);
  });
}

TEST(ScopedThreadPriorityTest, RefusedRestoreDoesNotThrow) {
  if (::geteuid() == 0) {
    // Drop the right to raise priority on this thread only (capabilities are per thread).
    on_fresh_thread([] {
      int before = thread_nice();
      auto scope = std::make_unique<ScopedThreadPriority<LowCPUPriority>>();
      struct {
        uint32_t version = 0x20080522;  // _LINUX_CAPABILITY_VERSION_3
        int pid = 0;
      } header;
      struct {
        uint32_t effective, permitted, inheritable;
      } data[2] = {};
      ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
      ASSERT_LT(before, 19);
      EXPECT_NO_THROW(scope.reset());
      EXPECT_EQ(thread_nice(), 19);  // the restore was refused, and dropped
    });
  } else {
    on_fresh_thread([] { EXPECT_NO_THROW(ScopedThreadPriority<LowCPUPriority>{}); });
  }
}

TEST(ScopedThreadPriorityDeathTest, LeavingOnAForeignThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the text goes to standard output
        auto scope = std::make_unique<ScopedThreadPriority<LowIOPriority>>();
        std::thread([&] { scope.reset(); }).join();
      },
      ::testing::ExitedWithCode(255), "Attempted to leave background mode on a thread that didn't enter it");
}

TEST(ScopedThreadPriorityTest, CurrentThreadIdIsTheKernels) {
  EXPECT_EQ(GetCurrentMachThread(), static_cast<uint32_t>(::gettid()));
}

}  // namespace
