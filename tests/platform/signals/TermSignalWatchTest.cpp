// A SIGTERM goes to the whole process and the signal mask belongs to each
// thread, so the tests that send one run in a forked child, which talks with
// the test one letter at a time.
#include "platform/signals/TermSignalWatch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tests/support/WaitUntil.h"

namespace {

using Vantrel::Platform::TermSignalWatch;
using Vantrel::Platform::block_term_signal;
using Vantrel::Platform::term_signal_blocked;

// The watch threads of this process, found by their name.
std::size_t watch_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == TermSignalWatch::kThreadName) ++count;
  }
  return count;
}

// A forked child running `body`, linked to the test by two pipes; it ends
// with status 0 when `body` returns. Destroying it kills a child still there.
class Child {
 public:
  explicit Child(const std::function<void(Child&)>& body) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      in_ = down[0];
      out_ = up[1];
      try {
        body(*this);
      } catch (...) {
        ::_exit(1);  // never back into the test runner's copy in this child
      }
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    in_ = up[0];
    out_ = down[1];
  }
  ~Child() {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(char letter) const { (void)!::write(out_, &letter, 1); }
  // The next letter from the other side; '\0' once it has closed its end, or
  // when nothing comes for half a minute (a hang, not a measured time).
  char next() const {
    pollfd fd{in_, POLLIN, 0};
    if (::poll(&fd, 1, 30000) <= 0) return '\0';
    char letter = 0;
    return ::read(in_, &letter, 1) == 1 ? letter : '\0';
  }
  void term() const { ::kill(pid_, SIGTERM); }
  void signal(int number) const { ::kill(pid_, number); }
  bool running() {
    if (ended_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    ended_ = true;  // reaped here: wait() gives this status
    return false;
  }
  // The child's wait status, once it has ended.
  int wait() {
    if (!ended_) ::waitpid(pid_, &status_, 0);
    ended_ = true;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

TEST(TermSignalWatchTest, EachSignalReachesTheHandlerUntilTheWatchGoes) {
  struct Case {
    const char* name;
    bool blocked_before;  // the program blocked SIGTERM itself before making the watch
    bool keep_blocked;    // the program, on its way to exit, keeps it blocked
  };
  const Case cases[] = {
      {"the watch blocks the signal and unblocks it again", false, false},
      {"blocked before: a signal sent meanwhile waits for the watch, and it stays blocked", true, false},
      {"kept blocked: a signal after the watch changes nothing", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child([&c](Child& self) {
      if (c.blocked_before) block_term_signal();
      self.send('1');
      self.next();
      // Every call throws: the watch carries on regardless.
      auto watch = std::make_unique<TermSignalWatch>([&self] {
        self.send('T');
        throw std::runtime_error("handler failure");
      });
      self.send('W');
      self.next();
      if (c.keep_blocked) watch->keep_blocked();
      watch.reset();
      self.send(term_signal_blocked() ? 'b' : 'u');
      self.next();
    });
    ASSERT_EQ(child.next(), '1');
    if (c.blocked_before) child.term();
    child.send('g');
    std::string seen{child.next()};
    if (c.blocked_before) seen += child.next();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.blocked_before ? "TW" : "W");

    for (int i = 0; i < 3; ++i) {
      child.term();
      EXPECT_EQ(child.next(), 'T') << "signal " << i;
      EXPECT_TRUE(child.running()) << "the signal ended the process";
    }

    const bool stays_blocked = c.blocked_before || c.keep_blocked;
    child.send('d');
    EXPECT_EQ(child.next(), stays_blocked ? 'b' : 'u');
    child.term();
    if (stays_blocked) {
      child.send('x');
      EXPECT_EQ(child.next(), '\0') << "a handler ran after the watch went";
      const int status = child.wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      const int status = child.wait();  // unblocked again: the signal ends the process
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
  }
}

bool interrupt_blocked() {
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, SIGINT) == 1;
}

// Ctrl-C reaches the handler as SIGTERM does, but not in a process that
// ignores SIGINT (a job a shell started in the background), where blocking
// it would queue what the process means to drop.
TEST(TermSignalWatchTest, InterruptIsTakenUnlessIgnored) {
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "SIGINT ignored" : "SIGINT at its default");
    Child child([ignore](Child& self) {
      if (ignore) ::signal(SIGINT, SIG_IGN);
      auto watch = std::make_unique<TermSignalWatch>([&self](int number) { self.send(number == SIGINT ? 'I' : 'T'); },
                                                     TermSignalWatch::Signals::kTermAndInterrupt);
      self.send(interrupt_blocked() ? 'b' : 'u');
      self.next();
      watch.reset();
      self.send(interrupt_blocked() || term_signal_blocked() ? 'b' : 'u');
      self.next();
    });
    ASSERT_EQ(child.next(), ignore ? 'u' : 'b');
    // Both before either is taken: a watch that took SIGINT reads it first.
    child.signal(SIGINT);
    child.term();
    EXPECT_EQ(child.next(), ignore ? 'T' : 'I');
    if (!ignore) {
      EXPECT_EQ(child.next(), 'T');
    }
    EXPECT_TRUE(child.running()) << "a signal ended the process";
    child.send('d');
    EXPECT_EQ(child.next(), 'u') << "the watch left a signal blocked";
    child.send('x');
    EXPECT_EQ(child.wait(), 0);
  }
}

bool hang_up_blocked() {
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, SIGHUP) == 1;
}

// A closed terminal (SIGHUP) reaches the handler as SIGTERM does when the
// watch is made for it, but not in a process started with SIGHUP ignored
// (nohup), and a watch made for fewer signals leaves it at its default.
TEST(TermSignalWatchTest, HangUpIsTakenWhenAskedForUnlessIgnored) {
  struct Case {
    const char* name;
    TermSignalWatch::Signals which;
    bool ignore;
    bool keep_blocked;
    char taken;  // what the handler reports for SIGHUP; '\0': not taken
  };
  using Signals = TermSignalWatch::Signals;
  const Case cases[] = {
      {"asked for", Signals::kTermInterruptAndHangUp, false, false, 'H'},
      {"asked for, kept blocked on the way to exit", Signals::kTermInterruptAndHangUp, false, true, 'H'},
      {"asked for, but ignored from the start", Signals::kTermInterruptAndHangUp, true, false, '\0'},
      {"not asked for", Signals::kTermAndInterrupt, false, false, '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child([&c](Child& self) {
      if (c.ignore) ::signal(SIGHUP, SIG_IGN);
      const auto report = [&self](int number) { self.send(number == SIGHUP ? 'H' : 'T'); };
      auto watch = std::make_unique<TermSignalWatch>(report, c.which);
      self.send(hang_up_blocked() ? 'b' : 'u');
      self.next();
      if (c.keep_blocked) watch->keep_blocked();
      watch.reset();
      self.send(hang_up_blocked() ? 'b' : 'u');
      self.next();
    });
    ASSERT_EQ(child.next(), c.taken ? 'b' : 'u');
    // Both before either is taken: a watch that took SIGHUP reads it first.
    child.signal(SIGHUP);
    child.term();
    if (!c.taken && !c.ignore) {
      const int status = child.wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
      continue;
    }
    if (c.taken) {
      EXPECT_EQ(child.next(), c.taken);
    }
    EXPECT_EQ(child.next(), 'T');
    EXPECT_TRUE(child.running()) << "a signal ended the process";
    child.send('d');
    EXPECT_EQ(child.next(), c.keep_blocked ? 'b' : 'u');
    child.send('x');
    EXPECT_EQ(child.wait(), 0);
  }
}

TEST(TermSignalWatchTest, ManyWatchesLeaveNoThreadAndNoMaskBehind) {
  ASSERT_FALSE(term_signal_blocked());
  for (int i = 0; i < 100; ++i) {
    const TermSignalWatch watch([] {});
    EXPECT_TRUE(term_signal_blocked());
    EXPECT_GE(watch_threads(), 1u);
  }
  // A joined thread may linger in the listing for a moment as it exits.
  EXPECT_TRUE(VantrelTest::wait_until([] { return watch_threads() == 0; })) << watch_threads();
  EXPECT_FALSE(term_signal_blocked());

  EXPECT_THROW({ const TermSignalWatch watch{TermSignalWatch::Handler()}; }, std::invalid_argument);
  EXPECT_FALSE(term_signal_blocked());
}

// A handler that does not return cannot hold up the owner's stop for good.
TEST(TermSignalWatchTest, StopIsBoundedWhileTheHandlerHangs) {
  Child child([](Child& self) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto watch = std::make_unique<TermSignalWatch>(
        [&self, released] {
          self.send('H');
          released.wait();
        },
        std::chrono::milliseconds(20));
    self.send('W');
    self.next();
    watch.reset();  // the handler still waits for the line below
    self.send('S');
    release.set_value();
    self.send(VantrelTest::wait_until([] { return watch_threads() == 0; }, std::chrono::seconds(30)) ? 'E' : 'L');
  });
  ASSERT_EQ(child.next(), 'W');
  child.term();
  ASSERT_EQ(child.next(), 'H');
  child.send('d');
  EXPECT_EQ(child.next(), 'S') << "stopping waited for the handler without bound";
  EXPECT_EQ(child.next(), 'E') << "the thread did not end after its handler returned";
  EXPECT_EQ(child.wait(), 0);
}

TEST(TermSignalWatchTest, AHandlerMayDestroyItsOwnWatch) {
  Child child([](Child& self) {
    std::mutex mutex;  // guards `watch`
    std::unique_ptr<TermSignalWatch> watch;
    std::atomic<bool> dropped{false};
    {
      std::lock_guard<std::mutex> lock(mutex);
      watch = std::make_unique<TermSignalWatch>([&] {
        std::unique_ptr<TermSignalWatch> own;
        {
          std::lock_guard<std::mutex> inner(mutex);
          own.swap(watch);
        }
        own.reset();
        dropped = true;
        self.send('D');
      });
    }
    self.send('W');
    const bool ended = VantrelTest::wait_until([&] { return dropped && watch_threads() == 0; },
                                               std::chrono::seconds(30));
    self.send(ended ? 'E' : 'L');
  });
  ASSERT_EQ(child.next(), 'W');
  child.term();
  EXPECT_EQ(child.next(), 'D');
  EXPECT_EQ(child.next(), 'E');
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
