#pragma once
// The home, temporary and runtime folders of one test program, so that no
// test writes into the places every program shares. The object makes a fresh
// folder under the temporary folder the program was started with and points
// HOME, TMPDIR and XDG_{RUNTIME_DIR,CONFIG_HOME,DATA_HOME,STATE_HOME,
// CACHE_HOME} at folders in it, for this process and every program it starts;
// it removes it all when it goes.
//
// It also checks that the program left nothing in the shared places: /tmp,
// /var/tmp, the temporary folder it was started with, /var/log, /var/lib,
// and the homes (the one it was started with and the account's from the
// password database) with their .config, .local/share, .local/state and
// .cache. Other programs
// (tests run side by side, builds) write there too, so only new entries that
// look like this project's count: names holding vantrel, ostrevan, brisvane,
// keldrin or QtProject, or beginning with runtime- (what Qt makes without
// XDG_RUNTIME_DIR); other test programs' own folders do not. In a place that
// is the program's alone (see run_test_program) every new entry counts.
//
// Not thread-safe.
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
  // The shared places checked, and the homes among them (without their
  // folders below).
  const std::vector<std::string>& places() const { return shared_; }
  const std::vector<std::string>& homes() const { return homes_; }

  // From now on every entry that appears in `places` counts (they are this
  // program's alone).
  void count_all_in(const std::vector<std::string>& places);

  // Entries that appeared in the shared places since the object was made and
  // count (see above), as full paths.
  std::vector<std::string> left_behind() const;

 private:
  using Snapshot = std::map<std::string, std::set<std::string>>;
  Snapshot snapshot() const;

  std::filesystem::path root_;
  std::vector<std::string> shared_;
  std::vector<std::string> homes_;
  std::set<std::string> exact_;
  Snapshot before_;
};

// GoogleTest's main, with folders of the program's own: a TestFolders and,
// where the system allows (root, or user namespaces), private views of /tmp,
// /var/tmp, /var/log, /var/lib and the homes (PrivateMounts), where the check
// is then exact: every new entry counts, and nothing another program writes
// in the real places meanwhile is seen. Where they are missing it says once
// on standard error that the check is partial. Fails the program when it left
// something behind. A process started with TestFolders::kVariable set (a
// death test's child, a test program a test starts) just runs its tests.
int run_test_program(int argc, char** argv);

}  // namespace VantrelTest
