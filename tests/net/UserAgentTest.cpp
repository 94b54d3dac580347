// The User-Agent text from the program's bundle and the SDK bundles loaded
// beside it, and the process-wide text built once.
#include "vantrel/net/UserAgent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "vantrel/utility/osx/MachineUtility.h"

namespace {

// Built from the same two calls the text relies on, so the expected strings hold on whichever
// machine runs the test.
std::string machine_part() {
  return std::string(" (") + Vantrel::GetOSType() + "; " + Vantrel::GetMachineHardwareName() + ")";
}

// A bundle folder holding `file` and an Info.json with these facts.
std::string make_bundle(const VantrelTest::TempDir& dir, const std::string& folder, const std::string& identifier,
                        const std::string& executable, const std::string& version, const std::string& file) {
  // An empty identifier writes no Info.json, and that is what makes the "bare" folder count as
  // outside any bundle. The values go into the JSON unescaped, so they must not hold quotes or
  // backslashes.
  if (!identifier.empty())
    dir.write(folder + "/Info.json", R"({"identifier":")" + identifier + R"(","executable":")" + executable +
                                         R"(","short_version":")" + version + R"("})");
  // The path of the file is returned, not that of the folder, because the fake environment is
  // given loaded images.
  return dir.write(folder + "/" + file, "").string();
}

TEST(UserAgentTest, ProgramAndSdkBundlesGiveTheText) {
  VantrelTest::TempDir dir;
  const std::string program = make_bundle(dir, "agent", "com.vantrel.Ostrevan", "ostrevan", "1.2.3", "ostrevan");
  const std::string bare = make_bundle(dir, "bare", "", "", "", "tool");
  const std::string sdk = make_bundle(dir, "sdk", "VANTREL2_SDK_IDENTIFIER", "VantrelSDK", "4.5", "libsdk.so");
  const std::string installer =
      make_bundle(dir, "installer", "VANTREL2_INSTALLER_SDK_IDENTIFIER", "Installer", "6", "libinstaller.so");
  // The program's image comes first in each list. The second case loads the installer before the
  // SDK and still expects VantrelSDK first, so the order in the text is fixed and does not follow
  // the load order. Without a bundle both name and version are empty and only the slash is left.
  struct Case {
    const char* name;
    std::vector<std::string> images;
    std::string text;
  } cases[] = {
      {"in a bundle", {program}, "ostrevan/1.2.3" + machine_part()},
      {"with both SDKs", {program, installer, sdk}, "ostrevan/1.2.3 VantrelSDK/4.5 Installer/6" + machine_part()},
      {"outside any bundle", {bare}, "/" + machine_part()},
  };
  Vantrel::Platform::FakeEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.set_loaded_images(c.images);
    EXPECT_EQ(Vantrel::Net::BuildUserAgent(Vantrel::Net::DefaultUserAgentFacts()), c.text);
  }

  // The process-wide text is built at its first use and kept.
  env.set_loaded_images({program});
  // This has to be the first call in the whole process: had another test asked for the text
  // earlier, that older text would be kept and the next comparison would fail.
  const std::string first = Vantrel::Net::UserAgent();
  EXPECT_EQ(first, cases[0].text);
  // A text built anew here would start with a bare slash, so equality shows that the first one was
  // kept.
  env.set_loaded_images({bare});
  EXPECT_EQ(Vantrel::Net::UserAgent(), first);
}

TEST(UserAgentTest, EachFactIsAskedOnce) {
  int asked = 0;
  Vantrel::Net::UserAgentFacts facts;
  // Each fact made here counts its calls in the one shared counter, which is held by reference and
  // so must outlive the facts.
  const auto text = [&asked](const char* value) {
    return [&asked, value] {
      ++asked;
      return std::string(value);
    };
  };
  facts.executable_name = text("prog");
  facts.short_version = text("9");
  facts.os_type = text("os");
  facts.hardware_name = text("hw");
  facts.bundle_exists = [&asked](const std::string&) {
    ++asked;
    return false;
  };
  EXPECT_EQ(Vantrel::Net::BuildUserAgent(facts), "prog/9 (os; hw)");
  EXPECT_EQ(asked, 6);  // four texts, and one look for each SDK
}

}  // namespace
