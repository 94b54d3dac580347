#include "app/URLGate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/desktop/fake/RecordingDesktop.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel;

TEST(URLGateTest, DownloadsOnlyOverHttpsFromTheBuiltInHosts) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://vantrel.io/p/1", true},
      {"https://www.staging.vantrel.io/p/1", true},
      {"https://localhost/p", true},
      {"HTTPS://VANTREL.IO/p", true},
      {"http://vantrel.io/p", false},
      {"https://evilvantrel.io/p", false},
      {"https://vantrel.io.evil.test/p", false},
      {"https://me:pw@vantrel.io/p", false},
      {"vantrel://project/1", false},
      {"file:///home/me/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isAcceptedDownloadURL(c.url, Platform::builtInEnvironments()), c.accepted);
  }
}

TEST(URLGateTest, RiskyDownloadsAreRevealedNotOpened) {
  VantrelTest::TempDir dir;
  struct Case {
    const char* name;
    bool executable;
    bool opened;  // else its folder is shown
  } cases[] = {{"mix.wav", false, true},  {"notes.pdf", false, true},   {"install.sh", false, false},
               {"tool", true, false},     {"app.desktop", false, false}, {"pkg.deb", false, false},
               {"Setup.AppImage", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, "x");
    if (c.executable) std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    Platform::RecordingWorkspace w;
    openDownloadedFile(w, path.string());
    ASSERT_EQ(w.openedFiles.size(), 1u);
    EXPECT_EQ(w.openedFiles[0], c.opened ? path.string() : dir.path().string());
  }
}

}  // namespace
