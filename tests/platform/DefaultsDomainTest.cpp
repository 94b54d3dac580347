#include "platform/defaults/DefaultsDomain.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
