#pragma once
// The application's environment made of fakes, for tests of the application
// (link vantrel_app and vantrel_app_platform_fake): a manual clock, the
// recording SDK, workspace, login items, limits, notification centre, status
// item and popover, and user defaults in a temporary folder. Also makes the
// one QApplication of the test process (offscreen platform).
//
// Main (test) thread only.
#include <QApplication>

#include "app/AppEnvironment.h"
#include "platform/desktop/fake/RecordingDesktop.h"
#include "platform/sdk/fake/RecordingSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/fake/RecordingFolderPanel.h"
#include "platform/ui/fake/RecordingUi.h"
#include "tests/support/TempDir.h"

namespace VantrelTest {

// The process's QApplication, made on first use and kept to the end.
inline QApplication& testApplication() {
  static int argc = 1;
  static char name[] = "vantrel-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct AppTestEnvironment {
  AppTestEnvironment() {
    testApplication();
    scheduler = std::make_shared<Vantrel::Platform::ManualScheduler>();
    sdk = std::make_shared<Vantrel::Platform::RecordingSDK>(scheduler);
    workspace = std::make_shared<Vantrel::Platform::RecordingWorkspace>();
    loginItems = std::make_shared<Vantrel::Platform::RecordingLoginItems>();
    limits = std::make_shared<Vantrel::Platform::FakeProcessLimits>();
    center = std::make_shared<Vantrel::Platform::RecordingNotificationCenter>();
    env.scheduler = scheduler;
    env.sdk = sdk;
    env.workspace = workspace;
    env.loginItems = loginItems;
    env.processLimits = limits;
    env.notificationCenter = center;
    env.defaults = std::make_shared<Vantrel::UserDefaults>((dir / "config").string());
    Vantrel::connectNotifications(env);
    env.makeStatusItem = [this] {
      auto item = std::make_unique<Vantrel::Platform::RecordingStatusItem>();
      statusItem = item.get();
      return item;
    };
    env.makePopover = [this] {
      auto p = std::make_unique<Vantrel::Platform::RecordingPopover>();
      popover = p.get();
      return p;
    };
    env.makeFolderPanel = [this] {
      auto p = std::make_unique<Vantrel::Platform::RecordingFolderPanel>();
      folderPanel = p.get();
      return p;
    };
    env.runInBackground = [](std::function<void()> work) { work(); };
    env.quitMainLoop = [this] { ++quits; };
    std::filesystem::create_directories(dir / "home");
    env.homeFolder = (dir / "home").string();
    env.applicationSupportFolder = (dir / "data").string();
    env.programPath = "/opt/vantrel/vantrel";
  }

  TempDir dir;
  std::shared_ptr<Vantrel::Platform::ManualScheduler> scheduler;
  std::shared_ptr<Vantrel::Platform::RecordingSDK> sdk;
  std::shared_ptr<Vantrel::Platform::RecordingWorkspace> workspace;
  std::shared_ptr<Vantrel::Platform::RecordingLoginItems> loginItems;
  std::shared_ptr<Vantrel::Platform::FakeProcessLimits> limits;
  std::shared_ptr<Vantrel::Platform::RecordingNotificationCenter> center;
  Vantrel::AppEnvironment env;
  Vantrel::Platform::RecordingStatusItem* statusItem = nullptr;  // the last one made
  Vantrel::Platform::RecordingPopover* popover = nullptr;        // the last one made
  Vantrel::Platform::RecordingFolderPanel* folderPanel = nullptr;  // the last one made
  int quits = 0;
};

}  // namespace VantrelTest
