/*
 * Hands a command line to the shell through a pipe, drains what it prints to the end and only then
 * collects the exit status.
 */
#include "tests/support/RunCommand.h"

#include <sys/wait.h>

#include <cstdio>

namespace VantrelTest {

RunResult run(const std::string& command, bool with_stderr) {
  RunResult result;
  FILE* pipe = ::popen((with_stderr ? command + " 2>&1" : command).c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) result.output.append(buf, n);
  const int status = ::pclose(pipe);
  // A shell ended by a signal has no exit code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace VantrelTest
