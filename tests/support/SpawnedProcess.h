#pragma once
// A program started for a test or a benchmark, ended and reaped when the
// object goes: no test leaves a child behind, whatever it asserts. The child
// starts with no signal blocked and SIGTERM, SIGINT and SIGPIPE at their
// default actions, whatever this process set.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VantrelTest {

class SpawnedProcess {
 public:
  struct Options {
    // The child's whole environment; empty: this process's.
    std::vector<std::string> env;
    // Where stdout and stderr go (appended, created 0600); empty: ours.
    std::string output_file;
    // Look argv[0] up on PATH.
    bool search_path = false;
    // Sent by the destructor when the child is still running; SIGKILL follows
    // when the child has not ended 10 s later.
    int stop_signal = SIGKILL;

    Options& with_env(std::vector<std::string> value) { env = std::move(value); return *this; }
    Options& output_to(std::string file) { output_file = std::move(file); return *this; }
    Options& on_path() { search_path = true; return *this; }
    Options& stopped_by(int signal_number) { stop_signal = signal_number; return *this; }
  };

  // Starts argv[0] with `argv`; started() tells whether it ran, and
  // start_error() why not (also written to the output file, if any).
  SpawnedProcess(const std::vector<std::string>& argv, Options options);
  explicit SpawnedProcess(const std::vector<std::string>& argv) : SpawnedProcess(argv, Options{}) {}
  ~SpawnedProcess();

  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }
  void signal(int number) const;

  // The exit status (128 + signal when a signal ended it) once the child has
  // ended within `timeout`; nullopt while it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Waits as long as it takes.
  int wait();

 private:
  bool reap(int options);

  pid_t pid_ = -1;
  int stop_signal_;
  std::optional<int> status_;
  std::string start_error_;
};

}  // namespace VantrelTest
