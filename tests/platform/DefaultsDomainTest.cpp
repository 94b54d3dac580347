#include "platform/defaults/DefaultsDomain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace {

TEST(DefaultsDomainTest, DomainNamesThatCouldLeaveTheFolderAreRefused) {
  VantrelTest::TempDir temp;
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
  const Vantrel::Platform::DefaultsDomain domain((temp / "not/yet").string(), "d");
  EXPECT_FALSE(domain.get("k"));
  EXPECT_FALSE(domain.remove("k"));
  domain.set("k", Json::Value("text"));
  EXPECT_EQ(domain.get("k")->asString(), "text");
  EXPECT_EQ(domain.get_or_store("k", Json::Value(1)).asString(), "text");
  EXPECT_TRUE(domain.remove("k"));
  EXPECT_FALSE(domain.get("k"));
  EXPECT_TRUE(domain.all().isObject());
  EXPECT_EQ(domain.all().size(), 0u);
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
  tight.rlim_cur = static_cast<rlim_t>(probe) + 1;  // room for the lock file only
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool threw = false;
  try {
    domain.set("new", Json::Value(2));
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_TRUE(threw);
  EXPECT_EQ(VantrelTest::TempDir::read(domain.file_path()), before);
  EXPECT_FALSE(std::filesystem::exists(domain.file_path() + ".corrupt"));
  EXPECT_EQ(domain.get("keep")->asInt(), 1);
}

TEST(DefaultsDomainTest, FolderFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/some/config", 1);
  EXPECT_EQ(Vantrel::Platform::defaults_folder(), "/some/config");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_NE(Vantrel::Platform::defaults_folder(), "relative");
  if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
