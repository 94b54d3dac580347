/*
 * Starts a child program with posix_spawn and follows it until it is reaped. The constructor
 * leaves either a live pid or a start error. Both waits go through reap, which records the exit
 * status once; from then on no signal or waitpid uses the pid, which the system may have given to
 * another process. The destructor stops and reaps a child that is still running.
 */
#include "tests/support/SpawnedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include "tests/support/WaitUntil.h"

extern char** environ;

namespace VantrelTest {

namespace {

constexpr std::chrono::seconds kStopWait{10};

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn call
// returns; the null ends the array.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, Options options)
    : stop_signal_(options.stop_signal) {
  if (argv.empty()) {
    start_error_ = "nothing to start";
    return;
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(options.env);
  // An empty `env` means this process's environment, not an empty one.
  char** child_env = options.env.empty() ? environ : envp.data();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.output_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Comes after the open, so that stderr shares the file just put on descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // The child starts with no signal blocked and the usual dispositions, even
  // when this process blocks SIGTERM for a watch of its own: the stop signal
  // must reach it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = options.search_path ? posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), child_env)
                                        : posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), child_env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn calls return the error number instead of setting errno.
  if (error != 0) {
    pid_ = -1;
    start_error_ = "cannot start " + argv[0] + ": " + std::strerror(error);
    if (!options.output_file.empty()) {
      std::ofstream out(options.output_file, std::ios::app);
      out << start_error_ << "\n";
    }
  }
}

SpawnedProcess::~SpawnedProcess() {
  if (pid_ <= 0 || status_) return;
  signal(stop_signal_);
  // A child that outlives a gentler stop signal is killed.
  if (stop_signal_ != SIGKILL && !wait(kStopWait)) signal(SIGKILL);
  wait();
}

void SpawnedProcess::signal(int number) const {
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

bool SpawnedProcess::reap(int options) {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, options) != pid_) return false;
  // As shells report it: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::optional<int> SpawnedProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  // Polls without blocking; on a timeout `status_` is still empty, so the caller gets nullopt and
  // may wait again.
  wait_until([&] { return reap(WNOHANG); }, timeout);
  return status_;
}

int SpawnedProcess::wait() {
  if (pid_ <= 0) return -1;
  reap(0);
  return status_.value_or(-1);
}

}  // namespace VantrelTest
