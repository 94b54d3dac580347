/*
 * Gives a test program its own folders through environment variables and finds what it left
 * elsewhere by comparing directory listings from before and after the tests. The constructor
 * records the first listing; left_behind() takes another and reports new names, filtered by
 * looks_like_ours() except in the places listed in exact_. run_test_program() sets the order:
 * folders, private mounts, a new baseline for the private places, the tests, then the comparison.
 * The mounts are declared after the folders, so they are undone before the folders are removed.
 */
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Matching ignores case, so QtProject.conf is found through "qtproject". The lambda takes
  // unsigned char because tolower is undefined for negative values, which bytes above 127 can be
  // as plain char.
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

// An absolute folder's name without trailing slashes; empty for anything else.
std::string folder_name(const char* path) {
  if (!path || path[0] != '/') return {};
  // "/home/ci//" becomes "/home/ci", so the same home from $HOME and from the password database
  // compares equal as text. The size test keeps "/" from becoming empty.
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The account's home from the password database, which programs that take
// no $HOME use (the application makes ~/Vantrel there).
std::string account_home() {
  // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used instead. getpwuid_r
  // also returns 0 when the account has no entry, so `found` is tested as well.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return folder_name(found->pw_dir);
}

// Whether `folder` is `path` or holds it, both resolved as far as they exist.
bool folder_holds(const std::string& folder, const std::string& path) {
  std::error_code ec;
  const fs::path outer = fs::weakly_canonical(folder, ec);
  const fs::path inner = fs::weakly_canonical(path, ec);
  // Paths are compared by component, not by character: /var holds /var/lib, but /va does not.
  // Reaching the end of `outer` means that all its components matched.
  const auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

}  // namespace

TestFolders::TestFolders() {
  std::string templ = started_temporary_folder() + "/" + kRootPrefix + "XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make " + templ);
  root_ = templ;
  // Tests that hand a folder of theirs to another account must reach it.
  ::chmod(root_.c_str(), 0711);

  shared_ = {"/tmp", "/var/tmp", started_temporary_folder(), "/var/log", "/var/lib"};
  for (const std::string& home : {folder_name(std::getenv("HOME")), account_home()}) {
    if (home.empty() || std::find(homes_.begin(), homes_.end(), home) != homes_.end()) continue;
    homes_.push_back(home);
    // For the home "/", plain joining would give "//.config", so the part below is used alone; the
    // empty part still yields "/" itself.
    for (const char* below : {"", "/.config", "/.local/share", "/.local/state", "/.cache"})
      shared_.push_back(home == "/" && below[0] ? below : home + below);
  }
  std::sort(shared_.begin(), shared_.end());
  shared_.erase(std::unique(shared_.begin(), shared_.end()), shared_.end());
  // Taken once shared_ is final and the root exists, so the root counts as an old entry.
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
    // The mode is set separately because the umask would cut the one given at creation: 01777 for
    // tmp, 0700 for the others.
    fs::permissions(folder, f.mode);
    ::setenv(f.variable, folder.c_str(), 1);
  }
  ::setenv(kVariable, root_.c_str(), 1);
}

// The environment is not restored: the variables still name the removed folders, so a caller that
// goes on must put them back.
TestFolders::~TestFolders() { TempDir::remove_tree(root_); }

TestFolders::Snapshot TestFolders::snapshot() const {
  Snapshot out;
  for (const std::string& place : shared_) {
    // The entry is made even when the place is missing or unreadable, which leaves an empty set.
    // left_behind() relies on this, since before_.at() throws for an unknown place.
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
    // The baseline is retaken because a private view may list other entries than the real place
    // did. What is there at this moment counts as old; only later names are reported.
    before_[place] = now.at(place);
  }
}

std::vector<std::string> TestFolders::left_behind() const {
  std::vector<std::string> out;
  for (const auto& [place, names] : snapshot()) {
    const std::set<std::string>& old = before_.at(place);
    const bool all = exact_.count(place) > 0;
    for (const std::string& name : names) {
      // A new /tmp/core.1 is reported only if /tmp is in exact_, while a new /tmp/vantrel-x is
      // reported either way.
      if (!old.count(name) && (all || looks_like_ours(name))) out.push_back(place + "/" + name);
    }
  }
  return out;
}

int run_test_program(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (std::getenv(TestFolders::kVariable)) return RUN_ALL_TESTS();
  // An optional lets the constructor run inside the try block while the object lives until the
  // function returns.
  std::optional<TestFolders> folders;
  try {
    folders.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no folders of our own for the tests: %s\n", e.what());
    return 1;
  }
  // Why a place has no private view, and the places.
  std::vector<std::pair<std::string, std::string>> partial;
  // Places with the same reason share one entry, so if no mount works for one common reason, the
  // message lists "/tmp, /var/tmp, /var/log, /var/lib" and gives the reason once.
  const auto note = [&](const std::vector<std::string>& places, const std::string& why) {
    for (const std::string& place : places) {
      auto same = std::find_if(partial.begin(), partial.end(), [&](const auto& p) { return p.first == why; });
      if (same == partial.end()) {
        partial.emplace_back(why, place);
      } else {
        same->second += ", " + place;
      }
    }
  };
  // Made after the folders, which they keep reachable; what is left in them
  // is this program's for sure, and what others write meanwhile is not seen.
  // /var/log and /var/lib, where root's programs write, keep the system's
  // entries; the homes go last, since one may lie in those (/var/lib/<ci>).
  const std::vector<std::string> temporary{"/tmp", "/var/tmp"};
  const std::vector<std::string> system_places{"/var/log", "/var/lib"};
  PrivateMounts own_tmp(temporary);
  if (!own_tmp.mounted()) note(temporary, own_tmp.why());
  PrivateMounts own_var({}, system_places, looks_like_ours);
  if (!own_var.mounted()) note(system_places, own_var.why());
  std::vector<std::string> homes;
  for (const std::string& home : folders->homes()) {
    // A home inside a place that is already private needs no mount of its own.
    if (own_tmp.is_private(home) || own_var.is_private(home)) continue;
    std::error_code ec;
    bool holds_others = false;
    for (const char* place : {"/tmp", "/var/tmp", "/var/log", "/var/lib"})
      holds_others = holds_others || folder_holds(home, place);
    // A home such as "/" contains the places handled above, so it is noted as partial and not
    // mounted over. A home that is not a directory is passed over without a note.
    if (holds_others) {
      note({home}, "it holds other shared places");
    } else if (fs::is_directory(home, ec)) {
      homes.push_back(home);
    }
  }
  // Declared outside the block because the homes' views must last until left_behind() has read
  // them.
  std::optional<PrivateMounts> own_home;
  if (!homes.empty()) {
    own_home.emplace(homes);
    if (!own_home->mounted()) note(homes, own_home->why());
  }
  std::vector<std::string> exact;
  for (const std::string& place : folders->places()) {
    if (own_tmp.is_private(place) || own_var.is_private(place) || (own_home && own_home->is_private(place)))
      exact.push_back(place);
  }
  // This has to come after the mounts, so that the baseline lists the private views, and before
  // the tests, whose entries would otherwise count as old.
  folders->count_all_in(exact);
  if (!partial.empty()) {
    std::string places;
    for (const auto& [why, names] : partial) places += (places.empty() ? "" : "; ") + names + " (" + why + ")";
    std::fprintf(stderr,
                 "the check for what this test program leaves behind is partial: no private view of %s; only new "
                 "entries named like this project's count there\n",
                 places.c_str());
  }
  int status = RUN_ALL_TESTS();
  // The comparison runs while the views are still mounted, as their contents disappear with them.
  // One leftover is enough to turn a passing run into status 1.
  for (const std::string& path : folders->left_behind()) {
    std::fprintf(stderr, "left behind by this test program: %s\n", path.c_str());
    status = 1;
  }
  return status;
}

}  // namespace VantrelTest
