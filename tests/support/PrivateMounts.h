#pragma once
// Private views of shared folders, seen by this process and the programs it
// starts, so that a fixed path there (the agent's socket, /tmp/vantrel-<uid>,
// ~/Vantrel, root's /var/log/Vantrel and /var/lib/Vantrel) is the test's
// alone, what the test leaves there goes with the mount, and what others
// write there meanwhile is not seen. Each view is a tmpfs with the folder's
// mode:
// - over a place, it starts empty (/tmp, /var/tmp, the account's home);
// - over a view, it shows the folder's entries, each bound back at its own
//   path, except those the caller hides (/var/log, /var/lib: the system's
//   own folders there stay as they are, what a program adds at the top is
//   private; /etc without passwd and group, which a test that adds accounts
//   then writes into the view, where no rename of the machine's files
//   reaches them). An entry that goes away while the view is made is not
//   shown.
// The folders a test still needs from below a mount point are bound back at
// their own paths: this program's folder, the working folder and every
// folder (or a file's folder) an environment variable names by its absolute
// path, one or a list of them (PATH), which covers the source and build
// trees, the programs under test and the home, temporary and runtime
// folders. A checkout or build under /tmp, /var/tmp or the home therefore
// stays reachable. A file named right in a mounted folder is bound back
// alone.
//
// The mounts live in a mount namespace of this process's own: as root a
// mount namespace, otherwise a user namespace that maps our own ids. It is
// entered on first use, which must come before any thread starts. With
// kOffVariable set, nothing is mounted (as where the system allows none).
//
// Not thread-safe: made and destroyed on the test's thread.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace VantrelTest {

class PrivateMounts {
 public:
  static constexpr const char* kOffVariable = "VANTREL_TEST_NO_PRIVATE_MOUNTS";

  // Mounts over each of `places` (absolute paths of existing folders, none in
  // another).
  explicit PrivateMounts(const std::vector<std::string>& places);
  // Also over each of `views`, showing every entry whose name `hidden` does
  // not pick.
  PrivateMounts(const std::vector<std::string>& places, const std::vector<std::string>& views,
                const std::function<bool(const std::string& name)>& hidden);
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // Whether every place got its mount; else why() tells what failed and
  // nothing is mounted.
  bool mounted() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // Whether what appears at `path` is seen only through these mounts: it
  // lies in a mounted folder and not in anything bound back.
  bool is_private(const std::string& path) const;

 private:
  std::vector<std::filesystem::path> mounted_;
  std::vector<std::filesystem::path> bound_;
  std::string why_;
};

}  // namespace VantrelTest
