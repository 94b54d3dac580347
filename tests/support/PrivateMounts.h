#pragma once
// Fresh, empty tmpfs mounts over shared folders (/tmp, /var/tmp, /var/log),
// seen by this process and the programs it starts: a fixed path there (the
// agent's socket, /tmp/vantrel-<uid>) is the test's alone, and what the test
// leaves there goes with the mount. The folders a test still needs from below
// a mount point are bound back at their own paths: this program's folder and
// every folder (or a file's folder) an environment variable names by its
// absolute path, which covers the source and build trees, the programs under
// test and the home, temporary and runtime folders. A checkout or build under
// /tmp or /var/tmp therefore stays reachable.
//
// The mounts live in a mount namespace of this process's own: as root a
// mount namespace, otherwise a user namespace that maps our own ids. It is
// entered on first use, which must come before any thread starts.
//
// Not thread-safe: made and destroyed on the test's thread.
#include <string>
#include <vector>

namespace VantrelTest {

class PrivateMounts {
 public:
  // Mounts over each of `places` (absolute paths of existing folders).
  explicit PrivateMounts(const std::vector<std::string>& places);
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // Whether every place got its mount; else why() tells what failed and
  // nothing is mounted.
  bool mounted() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::vector<std::string> mounted_;
  std::string why_;
};

}  // namespace VantrelTest
