// Several processes opening one store folder at once, as agents of one user
// starting together do: every one opens its store and finds all the others,
// none is refused for a busy file.
#include "agent/SessionDB.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using Vantrel::SessionDB;

constexpr int kProcesses = 8;

// Opens the shared store and one of its own, writes to both, then loads the
// folder; the exit status says what went wrong.
[[noreturn]] void open_together(const std::string& folder, int index, int start_signal) {
  char go = 0;
  if (::read(start_signal, &go, 1) < 0) ::_exit(10);
  try {
    SessionDB shared(folder, "shared");
    shared.put("from " + std::to_string(index), "yes");
    SessionDB own(folder, "own" + std::to_string(index));
    own.put("k", "v");
    std::vector<std::string> left_out;
    const auto stores = SessionDB::load_all(folder, &left_out);
    if (!left_out.empty()) ::_exit(2);
    if (stores.empty()) ::_exit(3);
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

TEST(SessionDBRaceTest, ProcessesOpeningOneFolderAtOnce) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    VantrelTest::TempDir dir;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(start[1]);
        open_together(dir.path().string(), i, start[0]);
      }
      children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // every child reads end-of-file at once
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opening threw, 2: load_all left a store out";
    }
    SessionDB shared(dir.path().string(), "shared");
    for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(shared.get("from " + std::to_string(i)), "yes");
    EXPECT_EQ(SessionDB::load_all(dir.path().string()).size(), static_cast<size_t>(kProcesses + 1));
  }
}

}  // namespace
