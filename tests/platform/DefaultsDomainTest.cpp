/*
 * Checks a store of JSON values kept as one file per domain name in a folder. The tests go through
 * the domain's own calls and also change the file behind its back, since reads are served from a
 * kept parse that must never be stale. One test lowers the process's descriptor limit to make an
 * open fail, and has to put it back before it checks anything. The last one covers how the default
 * folder is taken from the environment.
 */
#include "platform/defaults/DefaultsDomain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

TEST(DefaultsDomainTest, DomainNamesThatCouldLeaveTheFolderAreRefused) {
  VantrelTest::TempDir temp;
  // A space and a newline could not leave the folder, yet they are refused as well, so the rule is
  // stricter than a check for separators and dots.
  const char* bad[] = {"", "../x", "a/b", ".hidden", "a b", "x\n"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Vantrel::Platform::DefaultsDomain(temp.path().string(), name), std::invalid_argument);
  }
  EXPECT_EQ(Vantrel::Platform::DefaultsDomain(temp.path().string(), "com.vantrel.Ostrevan").file_path(),
            (temp / "com.vantrel.Ostrevan.json").string());
}

TEST(DefaultsDomainTest, SetRemoveAndMissingFolder) {
  VantrelTest::TempDir temp;
  // Neither "not" nor "not/yet" exists. Building the domain, reading and removing must cope with
  // that, and the first set has to create the whole chain.
  const Vantrel::Platform::DefaultsDomain domain((temp / "not/yet").string(), "d");
  EXPECT_FALSE(domain.get("k"));
  EXPECT_FALSE(domain.remove("k"));
  domain.set("k", Json::Value("text"));
  EXPECT_EQ(domain.get("k")->asString(), "text");
  // A value that is already there wins: the 1 offered here is neither returned nor stored, which
  // the next lines rely on.
  EXPECT_EQ(domain.get_or_store("k", Json::Value(1)).asString(), "text");
  EXPECT_TRUE(domain.remove("k"));
  EXPECT_FALSE(domain.get("k"));
  // With its last key gone the domain still answers with an empty object rather than a null value,
  // so callers can go through it without a check.
  EXPECT_TRUE(domain.all().isObject());
  EXPECT_EQ(domain.all().size(), 0u);
}

// Reads keep the last parsed file, so a change on disk must always show,
// however it is made and however soon after the last read.
TEST(DefaultsDomainTest, EveryChangeOnDiskIsSeenByTheNextRead) {
  VantrelTest::TempDir temp;
  const Vantrel::Platform::DefaultsDomain domain(temp.path().string(), "d");
  const Vantrel::Platform::DefaultsDomain other(temp.path().string(), "e");
  const std::filesystem::path file = domain.file_path();
  // Truncating keeps the same file, so its inode number cannot give the change away. The stream is
  // a temporary, closed at the end of the statement, so the text is on disk before the next read.
  const auto rewrite_in_place = [&](const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::optional<int> expected;  // value under "k", none when absent
  };
  // The steps run in order on one file and each starts from what the last one left. Going from 45
  // to 46 keeps the length at 8 bytes, so a check of the size alone would go on answering 45.
  const Step steps[] = {
      {"stored by the domain", [&] { domain.set("k", Json::Value(30)); }, 30},
      {"same size, rewritten in place", [&] { rewrite_in_place(R"({"k":45})"); }, 45},
      {"again, same size, same bytes elsewhere", [&] { rewrite_in_place(R"({"k":46})"); }, 46},
      {"replaced by another file", [&] {
         // The new file is completed under another name and then renamed over the old one, so the
         // path suddenly leads to a different file.
         std::ofstream(temp / "new.json", std::ios::binary) << R"({"k":47})";
         std::filesystem::rename(temp / "new.json", file);
       }, 47},
      {"not JSON any more", [&] { rewrite_in_place(R"({"k":4)"); }, std::nullopt},
      {"removed", [&] { std::filesystem::remove(file); }, std::nullopt},
      {"back", [&] { rewrite_in_place(R"({"k":48})"); }, 48},
      {"a link to another domain's file", [&] {
         // The linked file does hold 49 under "k", but nothing is expected: a link in place of the
         // domain's file is not followed.
         other.set("k", Json::Value(49));
         std::filesystem::remove(file);
         std::filesystem::create_symlink(other.file_path(), file);
       }, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const std::optional<Json::Value> value = domain.get("k");
    // Both sides must agree on presence before the value is dereferenced below, so this one stops
    // the test.
    ASSERT_EQ(value.has_value(), step.expected.has_value());
    if (step.expected) {
      EXPECT_EQ(value->asInt(), *step.expected);
    }
    // Reading the whole domain has to see the same change as reading one key.
    EXPECT_EQ(domain.all().isMember("k"), step.expected.has_value());
  }
  // The same bytes in another domain's file are that file's.
  std::filesystem::remove(file);
  // Both domains now hold 49 in separate files. Storing 50 in one must not show in the other, so a
  // kept parse belongs to its own file even when the contents agree.
  rewrite_in_place(R"({"k":49})");
  EXPECT_EQ(domain.get("k")->asInt(), 49);
  other.set("k", Json::Value(50));
  EXPECT_EQ(other.get("k")->asInt(), 50);
  EXPECT_EQ(domain.get("k")->asInt(), 49);
}

// A file that is there but cannot be read at the moment (here: no descriptor
// left for it) is not a corrupt one: the write fails and leaves it alone.
TEST(DefaultsDomainTest, FileThatCannotBeOpenedIsNeitherMovedNorReplaced) {
  VantrelTest::TempDir temp;
  const Vantrel::Platform::DefaultsDomain domain(temp.path().string(), "d");
  domain.set("keep", Json::Value(1));
  const std::string before = VantrelTest::TempDir::read(domain.file_path());

  const int probe = ::open("/dev/null", O_RDONLY);  // the next free descriptor number
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // The probe got the lowest free number, so all below it are in use. If it was 5, the limit
  // becomes 6 and 5 is the only number left: the lock file takes it, and opening the data file
  // then fails.
  tight.rlim_cur = static_cast<rlim_t>(probe) + 1;  // room for the lock file only
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The outcome is only noted here and checked once the limit is restored, because reading the
  // file back needs a descriptor too.
  bool threw = false;
  try {
    domain.set("new", Json::Value(2));
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_TRUE(threw);
  EXPECT_EQ(VantrelTest::TempDir::read(domain.file_path()), before);
  // A failed open says nothing about the content, so no file may be set aside as corrupt.
  EXPECT_FALSE(std::filesystem::exists(domain.file_path() + ".corrupt"));
  EXPECT_EQ(domain.get("keep")->asInt(), 1);
}

TEST(DefaultsDomainTest, FolderFollowsXdgConfigHome) {
  {
    // Each block ends its own override before the next one sets the same variable.
    const VantrelTest::ScopedEnv config("XDG_CONFIG_HOME", "/some/config");
    EXPECT_EQ(Vantrel::Platform::defaults_folder(), "/some/config");
  }
  {
    const VantrelTest::ScopedEnv config("XDG_CONFIG_HOME", "relative");  // not absolute: ignored
    EXPECT_NE(Vantrel::Platform::defaults_folder(), "relative");
  }
}

}  // namespace
