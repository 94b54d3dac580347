#include "app/URLGate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/desktop/fake/RecordingDesktop.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel;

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
