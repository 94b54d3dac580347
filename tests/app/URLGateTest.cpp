/*
 * Checks how downloaded files and URLs are handed to the desktop. openDownloadedFile() either
 * opens the file or shows its folder, depending on its name and its executable permission, and a
 * recording workspace notes which path it was given. When that workspace reports failure, the
 * calls return false and leave a warning in the log.
 */
#include "app/URLGate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/desktop/fake/RecordingDesktop.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/LogCapture.h"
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
    // "tool" has no extension to judge by, so the permission bit alone makes it a file to reveal.
    if (c.executable) std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    Platform::RecordingWorkspace w;
    openDownloadedFile(w, path.string());
    // Exactly one path is handed over: the file or its folder, not both.
    ASSERT_EQ(w.openedFiles.size(), 1u);
    EXPECT_EQ(w.openedFiles[0], c.opened ? path.string() : dir.path().string());
  }
}

// A desktop that opens nothing (no program to open files with) is logged,
// since nothing else tells the user.
TEST(URLGateTest, AFailureToOpenIsLogged) {
  VantrelTest::AppTestEnvironment t;  // its lines go to the application's log
  const std::string wav = t.dir.write("mix.wav", "x").string();
  const std::string script = t.dir.write("install.sh", "x").string();
  Platform::RecordingWorkspace& w = *t.workspace;
  w.opens = false;
  VantrelTest::LogCapture capture;
  EXPECT_FALSE(openDownloadedFile(w, wav));
  EXPECT_FALSE(openDownloadedFile(w, script));
  EXPECT_FALSE(openURLChecked(w, "https://vantrel.io/page"));
  std::vector<std::string> lines;
  // Level and text are joined so one comparison covers both. The lines name the file without its
  // folder, and the URL is left out altogether.
  for (const auto& line : capture.finish()) lines.push_back(line.level + " " + line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN Failed to open the downloaded file mix.wav: the desktop did not open it",
                       "WARN Failed to show the downloaded file install.sh in its folder: the desktop did not open it",
                       "WARN Failed to open a URL: the desktop did not open it"}));
}

}  // namespace
