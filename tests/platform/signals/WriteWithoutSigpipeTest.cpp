// A line written where nobody reads any more fails the write and leaves the
// process running, its signal mask as it was; where someone reads, it
// arrives whole.
#include "platform/signals/TermSignalWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

bool pipe_blocked() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

TEST(WriteWithoutSigpipeTest, AGoneReaderFailsTheWriteNotTheProcess) {
  const std::string line = "Ostrevan: listening\n";
  struct Case {
    const char* name;
    bool reader_gone;
  };
  for (const Case& c : {Case{"someone reads", false}, Case{"the reader has gone", true}}) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    if (c.reader_gone) ::close(ends[0]);
    // SIGPIPE's default ends the process: the test would die, not fail.
    ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    EXPECT_EQ(Vantrel::Platform::write_without_sigpipe(ends[1], line), !c.reader_gone);
    EXPECT_FALSE(pipe_blocked()) << "the mask was not put back";
    sigset_t waiting;
    ASSERT_EQ(::sigpending(&waiting), 0);
    EXPECT_EQ(sigismember(&waiting, SIGPIPE), 0) << "a SIGPIPE is left waiting";
    ::close(ends[1]);
    if (!c.reader_gone) {
      std::string got(line.size() + 1, '\0');
      EXPECT_EQ(::read(ends[0], got.data(), got.size()), static_cast<ssize_t>(line.size()));
      got.resize(line.size());
      EXPECT_EQ(got, line);
      ::close(ends[0]);
    }
  }
}

}  // namespace
