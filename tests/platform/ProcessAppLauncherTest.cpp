#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "platform/launcher/linux/DetachedStart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Vantrel::Platform {
namespace {

TEST(ProcessAppLauncher, RunningMeansHoldingTheLock) {
  VantrelTest::TempDir dir;
  const std::string folder = (dir / "run").string();
  ProcessAppLauncher launcher(folder, "unused");
  EXPECT_FALSE(launcher.is_running("com.example.App"));
  {
    std::unique_ptr<SingleInstanceLock> lock = acquire_single_instance_lock("com.example.App", folder);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(launcher.is_running("com.example.App"));
    std::string error;
    EXPECT_EQ(acquire_single_instance_lock("com.example.App", folder, &error), nullptr);
    EXPECT_NE(error.find("running already"), std::string::npos);
  }
  // The lock file stays; released, it no longer counts.
  EXPECT_FALSE(launcher.is_running("com.example.App"));
  EXPECT_FALSE(launcher.is_running("../x"));
}

// An application started without XDG_RUNTIME_DIR holds its lock in the
// account's folder only; that folder counts only while it is ours alone.
TEST(ProcessAppLauncher, ALockHeldOnlyInTheFallbackFolderCountsWhileThatFolderIsPrivate) {
  VantrelTest::TempDir dir;
  const std::string session = (dir / "session").string();
  const std::string account = (dir / "account").string();
  std::unique_ptr<SingleInstanceLock> lock = acquire_single_instance_lock("com.example.App", account);
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(ProcessAppLauncher(session, "unused", account).is_running("com.example.App"));
  EXPECT_FALSE(ProcessAppLauncher(session, "unused", account).is_running("com.example.Other"));
  EXPECT_FALSE(ProcessAppLauncher(session, "unused").is_running("com.example.App"));

  ASSERT_EQ(::chmod(account.c_str(), 0755), 0);
  EXPECT_FALSE(ProcessAppLauncher(session, "unused", account).is_running("com.example.App"));
  ASSERT_EQ(::chmod(account.c_str(), 0700), 0);

  lock.reset();
  EXPECT_FALSE(ProcessAppLauncher(session, "unused", account).is_running("com.example.App"));
}

TEST(ProcessAppLauncher, LaunchRunsTheProgramQuietlyWithTheSkipArgument) {
  VantrelTest::TempDir dir;
  const std::string out = (dir / "args").string();
  const std::string script = dir.write("app.sh", "#!/bin/sh\necho \"$@\" > " + out + ".tmp && mv " + out + ".tmp " + out + "\n").string();
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  ProcessAppLauncher launcher((dir / "run").string(), script);
  EXPECT_EQ(launcher.launch_quietly("com.example.App"), std::nullopt);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return !VantrelTest::TempDir::read(out).empty(); }));
  EXPECT_EQ(VantrelTest::TempDir::read(out), "--skip-opening-popover\n");

  ProcessAppLauncher missing((dir / "run").string(), (dir / "nothing-here").string());
  const std::optional<std::string> error = missing.launch_quietly("com.example.App");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
}

// A program that blocks SIGTERM for its quit sequence (the application) or
// ignores a signal must not hand that to what it starts.
TEST(DetachedStart, ProgramStartsWithNoSignalBlockedOrIgnored) {
  VantrelTest::TempDir dir;
  const std::string out = (dir / "signals").string();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t saved_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &saved_mask), 0);
  struct sigaction ignore {}, saved_usr1 {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &saved_usr1), 0);
  // The shell becomes grep, which reads its own mask: a shell waiting for a
  // child blocks every signal meanwhile, so it must not be the one read.
  const DetachedStart started = start_detached(
      "/bin/sh", {"-c", "echo $$ > " + out + ".pid; exec grep -E '^Sig(Blk|Ign)' /proc/self/status > " + out + ".tmp"});
  ::sigaction(SIGUSR1, &saved_usr1, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ASSERT_EQ(started.error, "");
  ASSERT_TRUE(VantrelTest::wait_until([&] {
    const std::string got = VantrelTest::TempDir::read(out + ".tmp");
    return got.find("SigIgn") != std::string::npos && got.back() == '\n';
  }));
  EXPECT_EQ(VantrelTest::TempDir::read(out + ".pid"), std::to_string(started.pid) + "\n");
  EXPECT_EQ(VantrelTest::TempDir::read(out + ".tmp"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// Descriptors the starting process holds without close-on-exec (a pipe end
// from its own parent, say) are not handed to the program.
TEST(DetachedStart, ProgramInheritsOnlyStandardDescriptors) {
  VantrelTest::TempDir dir;
  const std::string out = (dir / "fds").string();
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);
  const int high = ::fcntl(inherited[1], F_DUPFD, 100);
  ASSERT_GE(high, 100);
  // ls lists its own descriptors: the three standard ones and the folder it reads.
  const DetachedStart started =
      start_detached("/bin/sh", {"-c", "ls /proc/self/fd > " + out + ".tmp && mv " + out + ".tmp " + out});
  ::close(inherited[0]);
  ::close(inherited[1]);
  ::close(high);
  ASSERT_EQ(started.error, "");
  ASSERT_TRUE(VantrelTest::wait_until([&] { return !VantrelTest::TempDir::read(out).empty(); }));
  EXPECT_EQ(VantrelTest::TempDir::read(out), "0\n1\n2\n3\n");
}

TEST(DetachedStart, FailedExecIsReported) {
  const DetachedStart started = start_detached("/nonexistent/program", {});
  EXPECT_EQ(started.pid, 0);
  EXPECT_NE(started.error.find("No such file or directory"), std::string::npos) << started.error;
}

}  // namespace
}  // namespace Vantrel::Platform
