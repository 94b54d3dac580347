// The hasher when its worker threads cannot all be created: a forked child
// becomes an unprivileged user whose process limit leaves room for one
// worker, so the second fails, as under `ulimit -u` for an ordinary user.
#include "vantrel/codec/DataIDHasher.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <system_error>

#include "tests/support/ContainerBuilder.h"
#include "tests/support/TempDir.h"
#include "vantrel/codec/Segmenter.h"

namespace {

// Runs `body` in a child limited as above; its exit status is the result:
// 0 the expected failure was reported, 1 it was not, 2 the limit could not be set.
int runWithoutRoomForThreads(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // A uid of its own, so no other process of the machine counts against the limit.
    const uid_t uid = 60000 + static_cast<uid_t>(::getpid() % 5000);
    const rlimit limit{2, 2};  // this process and one more thread
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &limit) != 0)
      ::_exit(2);
    bool reported = false;
    try {
      reported = body();
    } catch (...) {
    }
    ::_exit(reported ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DataIDHasherTest, AWorkerThatCannotStartIsReportedNotFatal) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user whose process limit can be set";
  VantrelTest::TempDir dir;
  const std::string path = dir.write("source", VantrelTest::pattern(3 << 20)).string();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Segmenter segmenter(path, false);

  struct Case {
    const char* name;
    std::function<bool()> body;
  } cases[] = {
      {"the hasher",
       [] {
         try {
           DataIDHasher hasher(1, true);
         } catch (const std::system_error&) {
           return true;
         }
         return false;
       }},
      {"calculateDataIDs",
       [&] {
         try {
           segmenter.calculateDataIDs(nullptr);
         } catch (const std::system_error&) {
           for (const auto& s : segmenter.segments())
             if (!s->m_dataID.empty()) return false;
           return true;
         }
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int result = runWithoutRoomForThreads(c.body);
    if (result == 2) GTEST_SKIP() << "the process limit could not be set here";
    EXPECT_EQ(result, 0) << "128 + signal number when the process ended on a signal";
  }
}

}  // namespace
