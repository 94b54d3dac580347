#include "vantrel/utility/osx/ScopedThreadPriority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/LogCapture.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

using namespace Vantrel::Thread;

namespace {

constexpr uint32_t kCapSysNice = 23;

struct CapHeader {
  uint32_t version = 0x20080522;  // _LINUX_CAPABILITY_VERSION_3
  int pid = 0;
};
struct CapData {
  uint32_t effective, permitted, inheritable;
};

int thread_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// Whether the calling thread may raise its priority again (CAP_SYS_NICE).
bool may_raise_priority() {
  CapHeader header;
  CapData data[2] = {};
  return ::syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << kCapSysNice)) != 0;
}

// Takes every capability from the calling thread only (they are per thread).
void drop_capabilities() {
  CapHeader header;
  CapData data[2] = {};
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

// The most favoured nice value the calling thread may go back to.
int nice_floor() {
  if (may_raise_priority()) return -20;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0) return 20;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40) return -20;
  return 20 - static_cast<int>(limit.rlim_cur);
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
    // All of it with the right to raise priority, else as far as the limit on niceness allows.
    EXPECT_EQ(thread_nice(), std::max(before, std::min(nice_floor(), 19)));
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
    const int before = ::sched_getscheduler(0);
    const int nice_before = thread_nice();
    const int floor = nice_floor();
    {
      ScopedThreadPriority<BackgroundPriority> scope;
      EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
    }
    if (nice_before >= floor) {  // leaving the band is allowed at this nice value
      EXPECT_EQ(::sched_getscheduler(0), before);
      EXPECT_EQ(thread_nice(), nice_before);
    } else if (floor <= 19) {  // allowed at the most favoured nice value the limit allows
      EXPECT_EQ(::sched_getscheduler(0), before);
      EXPECT_EQ(thread_nice(), floor);
    } else {  // not allowed at all
      EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
    }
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
  on_fresh_thread([] {
    const int before = thread_nice();
    auto scope = std::make_unique<ScopedThreadPriority<LowCPUPriority>>();
    drop_capabilities();  // this thread only
    ASSERT_LT(before, 19);
    EXPECT_NO_THROW(scope.reset());
    EXPECT_EQ(thread_nice(), std::max(before, std::min(nice_floor(), 19)));
  });
}

// Three refused restores of each policy; exits 0 when exactly one line per
// policy was logged.
[[noreturn]] void refuse_restores_and_exit() {
  rlimit none{};
  ::setrlimit(RLIMIT_NICE, &none);  // nothing can be restored without the right
  std::string text;
  {
    // Gone before exit(), which runs no destructor: its folder goes with it.
    VantrelTest::LogCapture capture;
    for (int i = 0; i < 3; ++i) {
      on_fresh_thread([] {
        drop_capabilities();
        ScopedThreadPriority<LowCPUPriority> scope;
      });
      on_fresh_thread([] {
        drop_capabilities();
        ScopedThreadPriority<BackgroundPriority> scope;
      });
    }
    for (const auto& line : capture.finish()) text += line.level + " " + line.text + "\n";
  }
  const std::string prefix = "WARN Thread priority not fully restored (the right to raise priority is missing): ";
  const std::string expected = prefix + "Failed to leave low priority with error: " + std::to_string(EACCES) + "\n" +
                               prefix + "Failed to leave background mode with error: " + std::to_string(EPERM) + "\n";
  std::fputs(text.c_str(), stderr);
  std::exit(text == expected ? 0 : 1);
}

TEST(ScopedThreadPriorityDeathTest, RefusedRestoresAreLoggedOncePerPolicy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (thread_nice() >= 19) GTEST_SKIP() << "this process runs at the lowest priority already";
  // The child makes its temporary folders in one of ours, which it must leave
  // empty. The child runs this body again up to EXPECT_EXIT, inheriting
  // TMPDIR: only this process makes the folder.
  std::optional<VantrelTest::TempDir> scratch;
  const char* const saved = std::getenv("TMPDIR");
  const std::string saved_tmpdir = saved ? saved : "";
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
    scratch.emplace();
    ::setenv("TMPDIR", scratch->path().c_str(), 1);
  }
  // In a child of its own: whether a refusal was logged is process-wide.
  EXPECT_EXIT(refuse_restores_and_exit(), ::testing::ExitedWithCode(0), "");
  if (saved)
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(scratch);
  EXPECT_TRUE(std::filesystem::is_empty(scratch->path()));
}

// As root, the tests above take the paths of one that may raise priority
// again; here they run once more as an ordinary user, with no limit on
// niceness and with one that lets a thread go back part of the way.
TEST(ScopedThreadPriorityTest, PassAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "already an ordinary user: the tests above cover it";
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  for (const char* limit : {"0", "10"}) {
    SCOPED_TRACE(limit);
    const auto result = VantrelTest::run(std::string("prlimit --nice=") + limit + ":" + limit +
                                         " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                         VantrelTest::shell_quoted(self) +
                                         " --gtest_filter='ScopedThreadPriority*:-*OrdinaryUser*' --gtest_brief=1");
    if (result.output.find("failed to set the NICE resource limit") != std::string::npos) {
      GTEST_SKIP() << "raising the limit on niceness to " << limit
                   << " needs CAP_SYS_RESOURCE, which this root lacks; that case did not run";
    }
    if (result.exit_code == 126 || result.exit_code == 127 || result.output.find("Permission denied") != std::string::npos) {
      GTEST_SKIP() << "cannot run this test program as user 65534 here (setpriv, prlimit or access missing):\n"
                   << result.output;
    }
    EXPECT_EQ(result.exit_code, 0) << result.output;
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
