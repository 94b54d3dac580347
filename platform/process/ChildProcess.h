#pragma once
// Running a program as a child process, without a shell, and waiting for it.
//
// The child gets exactly the argument vector and environment given, standard
// input from /dev/null, standard output through a pipe read by the caller,
// standard error shared with the caller, and no other descriptor. It runs in
// a process group of its own; when it is still running at the deadline the
// whole group is killed.
//
// run_child may be called from any thread, any number at a time.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::Platform {

struct ChildSpec {
  std::string program;                   // absolute path, run as is
  std::vector<std::string> arguments;    // argv[1..]; argv[0] is `program`
  std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
  std::chrono::milliseconds time_limit{0};  // 0: no limit
};

struct ChildOutcome {
  bool started = false;    // false: the program could not be started (`error` says why)
  bool timed_out = false;  // killed with its process group at the time limit
  int wait_status = 0;     // as waitpid reports it, when started
  int error = 0;
};

// Receives the child's standard output in pieces: each ends after a newline
// or after `kMaxOutputPiece` bytes, whichever comes first (the last may be
// shorter). Called on the calling thread of run_child.
using OutputPieceHandler = std::function<void(std::string_view piece)>;
inline constexpr std::size_t kMaxOutputPiece = 127;

class ChildProcessRunner {
 public:
  virtual ~ChildProcessRunner() = default;
  // Runs the child to its end (or the time limit). Never throws for child
  // failures; a handler's exception is not caught (the child is killed first).
  virtual ChildOutcome run(const ChildSpec& spec, const OutputPieceHandler& on_output) = 0;
};

}  // namespace Vantrel::Platform
