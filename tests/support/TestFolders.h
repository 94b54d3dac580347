#pragma once
// The home, temporary and runtime folders of one test program, so that no
// test writes into the places every program shares. The object makes a fresh
// folder under the temporary folder the program was started with and points
// HOME, TMPDIR and XDG_{RUNTIME_DIR,CONFIG_HOME,DATA_HOME,STATE_HOME,
// CACHE_HOME} at folders in it, for this process and every program it starts;
// it removes it all when it goes.
//
// It also checks that the program left nothing in the shared places: /tmp,
// /var/tmp, the temporary folder it was started with, and the home folder
// with its .config, .local/share, .local/state and .cache. Other programs
// (tests run side by side, builds) write there too, so only new entries that
// look like this project's count: names holding vantrel, ostrevan, brisvane,
// keldrin or QtProject, or beginning with runtime- (what Qt makes without
// XDG_RUNTIME_DIR). Other test programs' own folders are not counted.
//
// The common test main makes one for every test program. Not thread-safe.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace VantrelTest {

class TestFolders {
 public:
  // The variable that names the folder while one exists; a process started
  // with it set (a death test's child, a program a test starts) has its
  // folders already.
  static constexpr const char* kVariable = "VANTREL_TEST_FOLDERS";

  // REQUIRES: no thread runs yet (the environment changes).
  TestFolders();
  ~TestFolders();
  TestFolders(const TestFolders&) = delete;
  TestFolders& operator=(const TestFolders&) = delete;

  const std::filesystem::path& path() const { return root_; }

  // Entries that appeared in the shared places since the object was made and
  // look like this project's, as full paths.
  std::vector<std::string> left_behind() const;

 private:
  using Snapshot = std::map<std::string, std::set<std::string>>;
  Snapshot snapshot() const;

  std::filesystem::path root_;
  std::vector<std::string> shared_;
  Snapshot before_;
};

}  // namespace VantrelTest
