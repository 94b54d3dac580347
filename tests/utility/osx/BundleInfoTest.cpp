/*
 * Checks what is reported about the running program's bundle and about other loaded bundles found
 * by identifier. A test writes Info.json files and empty program files into a temporary folder,
 * then gives env_ the list of loaded images, from which the bundles are found. The first image
 * stands for the running program. The tests cover good info files, unusable ones and no image list
 * at all.
 */
#include "vantrel/utility/osx/BundleInfo.h"

#include <gtest/gtest.h>

#include "platform/bundle/Bundle.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace {

class BundleInfoTest : public ::testing::Test {
 protected:
  Vantrel::Platform::FakeEnv env_;  // first: outlives what the test makes
  // The list names files in a temporary folder that is deleted with the test, so it must not stay
  // in force afterwards.
  void TearDown() override { env_.set_loaded_images({}); }
  std::string at(const std::string& name) const { return (temp_ / name).string(); }
  VantrelTest::TempDir temp_;
};

TEST_F(BundleInfoTest, MainBundleFactsComeFromItsInfoFile) {
  temp_.write("Applications/Ostrevan.app/Info.json",
              R"({"identifier": "com.vantrel.Ostrevan", "executable": "Ostrevan",
                  "short_version": "2.4.1", "resources": "share/res"})");
  temp_.write("Applications/Ostrevan.app/bin/Ostrevan", "");
  temp_.write("Frameworks/Sdk.framework/Info.json",
              R"({"identifier": "com.vantrel.sdk", "executable": "Sdk", "short_version": "9.1"})");
  temp_.write("Frameworks/Sdk.framework/lib/libsdk.so", "");
  // Order matters: the facts without an identifier come from the first image's bundle, while the
  // framework is reached only through its identifier. Both files lie one folder below their
  // Info.json, so the bundle is a folder further up than the image's own.
  env_.set_loaded_images(
      {at("Applications/Ostrevan.app/bin/Ostrevan"), at("Frameworks/Sdk.framework/lib/libsdk.so")});

  EXPECT_EQ(Vantrel::GetBundleExecutableName(), "Ostrevan");
  EXPECT_EQ(Vantrel::GetBundleShortVersion(), "2.4.1");
  EXPECT_EQ(Vantrel::GetBundleIdentifier(), "com.vantrel.Ostrevan");
  EXPECT_EQ(Vantrel::GetBundlePath(), at("Applications/Ostrevan.app"));
  EXPECT_EQ(Vantrel::GetBundleParentPath(), at("Applications"));
  // The resources entry is relative to the bundle, so share/res is joined to the path of
  // Ostrevan.app.
  EXPECT_EQ(Vantrel::GetBundleResourcesPath(), at("Applications/Ostrevan.app/share/res"));

  struct Case {
    const char* identifier;
    bool exists;
    const char* executable;
    const char* version;
  };
  // The program's own bundle can also be asked for by identifier. An identifier that no loaded
  // bundle has, or an empty one, gives false and empty texts, not an error.
  const Case cases[] = {
      {"com.vantrel.sdk", true, "Sdk", "9.1"},
      {"com.vantrel.Ostrevan", true, "Ostrevan", "2.4.1"},
      {"com.vantrel.installer", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(Vantrel::BundleWithIdentifierExists(c.identifier), c.exists);
    EXPECT_EQ(Vantrel::GetBundleExecutableNameForIdentifier(c.identifier), c.executable);
    EXPECT_EQ(Vantrel::GetBundleShortVersionForIdentifier(c.identifier), c.version);
  }
}

TEST_F(BundleInfoTest, UnusableInfoFilesGiveEmptyFacts) {
  // Kept in a named variable because the table stores only a pointer into it, which has to stay
  // valid through the loop.
  const std::string kDeep(500, '[');
  struct Case {
    const char* name;
    const char* info;  // nullptr: no info file
    // Added to the temporary folder's path to give the expected result; an empty text means that
    // no resources path is expected.
    const char* resources;
  };
  // A file that is missing or cannot be used gives no resources path, and neither does an entry
  // leading out of the bundle. An unusable executable name spoils only that one fact: the file
  // still counts, so the default Tool.app/Resources is reported.
  const Case cases[] = {
      {"no info file", nullptr, ""},
      {"not JSON", "{\"identifier\": ", ""},
      {"not an object", "[1, 2]", ""},
      {"nested too deep", kDeep.c_str(), ""},
      {"resources escaping the bundle", R"({"resources": "../../etc"})", ""},
      // The executable's name names files (the log file), so it is a plain name.
      {"executable naming another folder", R"({"executable": "../../../etc/cron.d/x"})", "/Tool.app/Resources"},
      {"executable with a folder", R"({"executable": "bin/Tool"})", "/Tool.app/Resources"},
      {"executable of dots", R"({"executable": ".."})", "/Tool.app/Resources"},
      {"executable with a line break", R"({"executable": "Tool\r\nX: y"})", "/Tool.app/Resources"},
      {"default resources folder", R"({"executable": 5})", "/Tool.app/Resources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that the row without an info file cannot pick up one written
    // by another row.
    VantrelTest::TempDir dir;
    if (c.info) dir.write("Tool.app/Info.json", c.info);
    dir.write("Tool.app/Tool", "");
    env_.set_loaded_images({(dir / "Tool.app/Tool").string()});
    EXPECT_EQ(Vantrel::GetBundleExecutableName(), "");
    EXPECT_EQ(Vantrel::GetBundleShortVersion(), "");
    // A program outside any bundle still has its folder as bundle path.
    EXPECT_EQ(Vantrel::GetBundlePath(), (dir / "Tool.app").string());
    EXPECT_EQ(Vantrel::GetBundleParentPath(), dir.path().string());
    // No row makes a Resources folder, so the path is reported without the folder having to exist.
    EXPECT_EQ(Vantrel::GetBundleResourcesPath(),
              std::string(c.resources).empty() ? "" : dir.path().string() + c.resources);
  }
}

TEST_F(BundleInfoTest, RunningProgramIsFoundWithoutOverride) {
  // The test program lies in no bundle: its own folder stands for it.
  EXPECT_FALSE(Vantrel::GetBundlePath().empty());
  // A folder standing in for a bundle supplies a path but no name, as there is no info file to
  // read one from.
  EXPECT_EQ(Vantrel::GetBundleExecutableName(), "");
  EXPECT_FALSE(Vantrel::BundleWithIdentifierExists("com.vantrel.Ostrevan"));
}

}  // namespace
