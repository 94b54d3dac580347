#pragma once
// Starting a program that is not our child: it runs in a session of its own
// (double fork, so no zombie is left), standard input and output on
// /dev/null, with an empty signal mask and every signal at its default
// disposition, and no descriptor open but standard input, output and error.
// What the starting process blocks, ignores or holds open (a program that
// blocks SIGTERM for its own quit sequence, say, or the pipe ends it got from
// its own parent) never reaches the program.
//
// Thread safety: may be called from any thread.
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Vantrel::Platform {

struct DetachedStart {
  pid_t pid = 0;      // the started program's process id (0 when it failed)
  std::string error;  // empty when it was started
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments`
// (argv[1...]). Returns once the program was executed or failed to be.
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace Vantrel::Platform
