#pragma once
// The application's environment made of fakes, for tests of the application:
// a FakeAppEnv installed for the test's life (a manual clock, the recording
// SDK, workspace, login items, limits, notification centre, status item and
// popover) and the application's services made from it, with user defaults
// in a temporary folder. Also makes the one QApplication of the test process.
//
// Main (test) thread only.
#include <filesystem>

#include "app/AppEnvironment.h"
#include "platform/appenv/fake/FakeAppEnv.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace VantrelTest {

struct AppTestEnvironment {
  AppTestEnvironment() {
    std::filesystem::create_directories(dir / "home");
    env = Vantrel::makeAppEnvironment(platform, {}, {(dir / "config").string(), (dir / "home").string(),
                                                     (dir / "data").string(), (dir / "run").string()});
  }

  QApplication& application = testApplication();
  TempDir dir;
  Vantrel::Platform::FakeAppEnv platform;  // before env, which takes its services from it
  const std::shared_ptr<Vantrel::Platform::ManualScheduler>& scheduler = platform.manualScheduler;
  const std::shared_ptr<Vantrel::Platform::RecordingSDK>& sdk = platform.sdk;
  const std::shared_ptr<Vantrel::Platform::RecordingWorkspace>& workspace = platform.workspace;
  const std::shared_ptr<Vantrel::Platform::RecordingLoginItems>& loginItems = platform.loginItems;
  const std::shared_ptr<Vantrel::Platform::FakeProcessLimits>& limits = platform.limits;
  const std::shared_ptr<Vantrel::Platform::RecordingNotificationCenter>& center = platform.center;
  Vantrel::AppEnvironment env;
  // The last one made.
  Vantrel::Platform::RecordingStatusItem*& statusItem = platform.statusItem;
  Vantrel::Platform::RecordingPopover*& popover = platform.popover;
  Vantrel::Platform::RecordingFolderPanel*& folderPanel = platform.folderPanel;
  int& quits = platform.quits;
};

}  // namespace VantrelTest
