#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

namespace VantrelTest {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRootPrefix = "vantrel-tests-";

// Names a test of ours could leave behind.
bool looks_like_ours(const std::string& name) {
  if (name.rfind(kRootPrefix, 0) == 0) return false;  // another test program's own folder
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"vantrel", "ostrevan", "brisvane", "keldrin", "qtproject"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return lower.rfind("runtime-", 0) == 0;
}

std::string started_temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

}  // namespace

TestFolders::TestFolders() {
  std::string templ = started_temporary_folder() + "/" + kRootPrefix + "XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make " + templ);
  root_ = templ;
  // Tests that hand a folder of theirs to another account must reach it.
  ::chmod(root_.c_str(), 0711);

  shared_ = {"/tmp", "/var/tmp", started_temporary_folder()};
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    for (const char* below : {"", "/.config", "/.local/share", "/.local/state", "/.cache"})
      shared_.push_back(std::string(home) + below);
  }
  std::sort(shared_.begin(), shared_.end());
  shared_.erase(std::unique(shared_.begin(), shared_.end()), shared_.end());
  before_ = snapshot();

  struct Folder {
    const char* variable;
    const char* name;
    fs::perms mode;
  } folders[] = {
      {"HOME", "home", fs::perms::owner_all},
      {"TMPDIR", "tmp", fs::perms::all | fs::perms::sticky_bit},
      {"XDG_RUNTIME_DIR", "run", fs::perms::owner_all},
      {"XDG_CONFIG_HOME", "config", fs::perms::owner_all},
      {"XDG_DATA_HOME", "data", fs::perms::owner_all},
      {"XDG_STATE_HOME", "state", fs::perms::owner_all},
      {"XDG_CACHE_HOME", "cache", fs::perms::owner_all},
  };
  for (const Folder& f : folders) {
    const fs::path folder = root_ / f.name;
    fs::create_directory(folder);
    fs::permissions(folder, f.mode);
    ::setenv(f.variable, folder.c_str(), 1);
  }
  ::setenv(kVariable, root_.c_str(), 1);
}

TestFolders::~TestFolders() { TempDir::remove_tree(root_); }

TestFolders::Snapshot TestFolders::snapshot() const {
  Snapshot out;
  for (const std::string& place : shared_) {
    std::set<std::string>& names = out[place];
    std::error_code ec;
    for (auto it = fs::directory_iterator(place, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      names.insert(it->path().filename().string());
  }
  return out;
}

void TestFolders::count_all_in(const std::vector<std::string>& places) {
  const Snapshot now = snapshot();
  for (const std::string& place : places) {
    if (!now.count(place)) continue;
    exact_.insert(place);
    before_[place] = now.at(place);
  }
}

std::vector<std::string> TestFolders::left_behind() const {
  std::vector<std::string> out;
  for (const auto& [place, names] : snapshot()) {
    const std::set<std::string>& old = before_.at(place);
    const bool all = exact_.count(place) > 0;
    for (const std::string& name : names) {
      if (!old.count(name) && (all || looks_like_ours(name))) out.push_back(place + "/" + name);
    }
  }
  return out;
}

int run_test_program(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (std::getenv(TestFolders::kVariable)) return RUN_ALL_TESTS();
  std::optional<TestFolders> folders;
  try {
    folders.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no folders of our own for the tests: %s\n", e.what());
    return 1;
  }
  // Made after the folders, which it keeps reachable; what is left in it is
  // this program's for sure.
  const std::vector<std::string> temporary{"/tmp", "/var/tmp"};
  PrivateMounts own_tmp(temporary);
  if (own_tmp.mounted()) folders->count_all_in(temporary);
  int status = RUN_ALL_TESTS();
  for (const std::string& path : folders->left_behind()) {
    std::fprintf(stderr, "left behind by this test program: %s\n", path.c_str());
    status = 1;
  }
  return status;
}

}  // namespace VantrelTest
