#include "platform/launcher/linux/DetachedStart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Vantrel::Platform {

namespace {

// Only async-signal-safe calls between fork and exec: the caller may have threads.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Two processes write to the report pipe in no fixed order, so each record
// says what it holds; one record is smaller than PIPE_BUF, so its write is
// never split or interleaved with the other's.
struct Report {
  enum Kind : int32_t { kPid = 1, kExecError = 2 };
  int32_t kind;
  int32_t value;
};

void send_report(int fd, Report::Kind kind, int32_t value) {
  const Report report{kind, value};
  write_all(fd, &report, sizeof report);
}

// Reads one whole record; false at the end of the pipe.
bool read_report(int fd, Report* report) {
  char* p = reinterpret_cast<char*>(report);
  std::size_t size = sizeof *report;
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What the starting process holds open (sockets, pipe ends, files) is not
// the program's; only standard input, output and error, and `keep`, stay.
// REQUIRES: keep > 2.
void close_inherited_descriptors(int keep) {
  const auto close_from_to = [](unsigned first, unsigned last) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    // Without close_range: every number up to the descriptor limit.
    struct rlimit limit {};
    unsigned end = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      end = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
    for (unsigned fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
  };
  const unsigned k = static_cast<unsigned>(keep);
  close_from_to(3, k - 1);
  close_from_to(k + 1, ~0u);
}

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

DetachedStart start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  DetachedStart result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The middle process reports the program's process id; the program, only
  // if its exec fails, the error. A successful exec closes the pipe silently.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    result.error = std::string("fork: ") + std::strerror(e);
    return result;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild > 0) send_report(report[1], Report::kPid, grandchild);
      _exit(grandchild < 0 ? 1 : 0);
    }
    reset_signals();
    // The report pipe must not sit where standard input, output or error go.
    int report_fd = report[1];
    if (report_fd <= 2) report_fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    if (report_fd < 0) _exit(127);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    close_inherited_descriptors(report_fd);
    ::execvp(argv[0], argv.data());
    send_report(report_fd, Report::kExecError, errno);
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Until the program has executed or failed to: every copy of the write end
  // is then closed.
  pid_t pid = 0;
  int exec_error = 0;
  bool have_pid = false;
  bool exec_failed = false;
  for (Report r{}; read_report(report[0], &r);) {
    if (r.kind == Report::kPid) {
      have_pid = true;
      pid = r.value;
    } else if (r.kind == Report::kExecError) {
      exec_failed = true;
      exec_error = r.value;
    }
  }
  ::close(report[0]);
  if (exec_failed) {
    result.error = program + ": " + std::strerror(exec_error);
  } else if (!have_pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = "could not start " + program;
  } else {
    result.pid = pid;
  }
  return result;
}

}  // namespace Vantrel::Platform
