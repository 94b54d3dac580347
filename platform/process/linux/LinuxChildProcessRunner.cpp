/*
 * Starts a program with its standard output on a pipe, then loops in poll() until the child exits
 * or its time runs out, feeding output to the handler as it arrives. Exit is watched through a
 * pidfd, apart from the end of output, since a descendant can keep the pipe open after the child
 * has gone. The child is reaped after any kill, so its pid, which is also its group's id, cannot
 * be reused in between.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process/linux/LinuxChildProcessRunner.h"
#include "platform/process/linux/SpawnSettings.h"

namespace Vantrel::Platform {
namespace {

// Owns one descriptor and closes it once; -1 means none, as after a failed pidfd_open.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Cuts output into pieces at newlines and at kMaxOutputPiece bytes.
class PieceSplitter {
 public:
  explicit PieceSplitter(const OutputPieceHandler& handler) : handler_(handler) {}
  void feed(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      piece_.push_back(bytes[i]);
      // The newline counts towards the limit. 300 bytes without one give pieces of 127 and 127,
      // and the last 46 wait for flush().
      if (bytes[i] == '\n' || piece_.size() == kMaxOutputPiece) flush();
    }
  }
  void flush() {
    if (piece_.empty()) return;
    if (handler_) handler_(piece_);
    piece_.clear();
  }

 private:
  // Held by reference, so the handler must outlive the splitter.
  const OutputPieceHandler& handler_;
  std::string piece_;
};

class LinuxChildProcessRunner final : public ChildProcessRunner {
 public:
  ChildOutcome run(const ChildSpec& spec, const OutputPieceHandler& on_output) override {
    ChildOutcome outcome;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      outcome.error = errno;
      return outcome;
    }
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& argument : spec.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : spec.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    SpawnSettings settings(POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_adddup2(settings.actions(), write_end.get(), STDOUT_FILENO);
    // Group 0 makes the child's own pid its group id, which kill_group() relies on.
    posix_spawnattr_setpgroup(settings.attributes(), 0);

    pid_t pid = -1;
    int spawn_error = settings.spawn(&pid, spec.program.c_str(), argv.data(), envp.data());
    // While this process kept its copy of the write end, the read end would never report the end
    // of output.
    write_end.reset();
    if (spawn_error != 0) {
      outcome.error = spawn_error;
      return outcome;
    }
    outcome.started = true;

    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + spec.time_limit;
    PieceSplitter splitter(on_output);
    bool output_open = true;
    bool exited = false;
    try {
      while (!exited) {
        int wait_ms = -1;
        if (spec.time_limit.count() > 0) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          // Less than a millisecond left truncates to 0 and counts as time out. Output still in
          // the pipe is then dropped, but a piece already begun is flushed.
          if (left.count() <= 0) {
            kill_group(pid);
            outcome.timed_out = true;
            break;
          }
          // Capped at one hour, 3600000 ms, to fit an int; a longer limit takes further rounds.
          wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (output_open) fds[count++] = {read_end.get(), POLLIN, 0};
        if (pidfd.get() >= 0) fds[count++] = {pidfd.get(), POLLIN, 0};
        if (count == 0) {
          // No pidfd (very old kernel) and output closed: wait in slices.
          int status = 0;
          pid_t done = ::waitpid(pid, &status, WNOHANG);
          if (done == pid) {
            outcome.wait_status = status;
            return outcome;
          }
          ::usleep(10 * 1000);
          continue;
        }
        int ready = ::poll(fds, count, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        // After EINTR `ready` is -1, so the loop body is skipped and the next round works out the
        // time left again.
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
          if (fds[i].revents == 0) continue;
          if (fds[i].fd == read_end.get()) {
            char buffer[4096];
            ssize_t got = ::read(read_end.get(), buffer, sizeof(buffer));
            if (got > 0) {
              splitter.feed(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
              // A closed pipe leaves the poll set, or its hang-up would make every later poll()
              // return at once.
              output_open = false;
            }
          } else {
            exited = true;
          }
        }
      }
      if (exited && output_open) {
        // Take what the child left in the pipe, but do not wait for
        // descendants that may hold the pipe open.
        ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(read_end.get(), buffer, sizeof(buffer))) > 0) {
          splitter.feed(buffer, static_cast<std::size_t>(got));
        }
      }
      splitter.flush();
    } catch (...) {
      // Killed before the wait, which would otherwise last until the child ended by itself.
      kill_group(pid);
      reap(pid);
      throw;
    }
    outcome.wait_status = reap(pid);
    return outcome;
  }

 private:
  static void kill_group(pid_t pid) { ::kill(-pid, SIGKILL); }

  static int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
};

}  // namespace

std::shared_ptr<ChildProcessRunner> make_linux_child_process_runner() {
  return std::make_shared<LinuxChildProcessRunner>();
}

}  // namespace Vantrel::Platform
