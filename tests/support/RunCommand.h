#pragma once
// Runs a shell command line for cross-checks with independent tools and
// collects what it prints. Tests build the command from their own fixed
// texts and temporary paths only.
#include <filesystem>
#include <string>

namespace VantrelTest {

struct RunResult {
  int exit_code = -1;  // -1 when the command could not run or did not exit
  std::string output;  // stdout, and stderr unless `with_stderr` is false
};

RunResult run(const std::string& command, bool with_stderr = true);

// The path in single quotes for a shell command line.
std::string shell_quoted(const std::filesystem::path& path);

}  // namespace VantrelTest
