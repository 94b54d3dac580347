// vantrel-snapshot FOLDER: renders the menu-bar application offscreen to PNG
// files in FOLDER (created when missing): the status item in each state, the
// popover signed out and signed in on each tab, and each pane alone. It runs
// the real application objects against the demo scenario; nothing outside
// FOLDER and a temporary settings folder is touched.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

#include "app/AppDelegate.h"
#include "platform/desktop/fake/RecordingDesktop.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/fake/RecordingUi.h"

namespace {

bool save(QWidget* w, const QString& folder, const QString& name) {
  if (!w) return false;
  w->adjustSize();
  const QString path = folder + "/" + name + ".png";
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "vantrel-snapshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

const char* kTabNames[] = {"sign-in", "file-drop", "workspaces", "marketplace",
                           "transfers", "settings", "verification-code", "advertisement"};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel-snapshot FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "vantrel-snapshot: cannot create %s\n", argv[1]);
    return 1;
  }
  QTemporaryDir settings;
  using namespace Vantrel;
  AppEnvironment env;
  auto scheduler = std::make_shared<Platform::ManualScheduler>();
  env.scheduler = scheduler;
  std::string error;
  auto sdk = std::make_shared<Platform::SimulatedSDK>(scheduler, *Platform::parseScenario(Platform::kDemoScenario, &error),
                                                      nullptr);
  env.sdk = sdk;
  env.workspace = std::make_shared<Platform::RecordingWorkspace>();
  env.loginItems = std::make_shared<Platform::RecordingLoginItems>();
  env.processLimits = std::make_shared<Platform::FakeProcessLimits>();
  env.notificationCenter = std::make_shared<Platform::RecordingNotificationCenter>();
  env.defaults = std::make_shared<UserDefaults>(settings.path().toStdString());
  connectNotifications(env);
  env.makeStatusItem = [] { return std::make_unique<Platform::RecordingStatusItem>(); };
  env.makePopover = [] { return Platform::makePopover(); };
  env.runInBackground = [](std::function<void()> work) { work(); };
  env.quitMainLoop = [] {};
  env.homeFolder = settings.path().toStdString();

  int failures = 0;
  {
    AppDelegate delegate(env);
    delegate.awakeFromNib();
    delegate.applicationDidFinishLaunching(false);
    MainViewController& hub = *delegate.mainViewController();
    scheduler->advance(std::chrono::seconds(1));  // the popover opens by itself

    StatusItemImageView* icon = delegate.statusItemView();
    failures += !save(icon, folder, "status-item-1-signed-out");
    failures += !save(hub.view(), folder, "popover-signed-out");

    hub.sessionDidChange(sdk->makeSession(""));
    failures += !save(icon, folder, "status-item-3-active");
    for (int tab = 0; tab < kTabCount; ++tab) {
      hub.tabSelectorViewController().selectTab(tab);
      failures += !save(hub.view(), folder, QString("popover-tab-%1-%2").arg(tab).arg(kTabNames[tab]));
      failures += !save(hub.paneView(tab), folder, QString("pane-%1-%2").arg(tab).arg(kTabNames[tab]));
    }
    auto idle = sdk->makeSession("");
    idle->uploader()->setCurrentTransfer(nullptr);
    idle->downloader()->setCurrentTransfer(nullptr);
    idle->uploader()->setTransfers({});
    idle->downloader()->setTransfers({});
    hub.sessionDidChange(idle);
    failures += !save(icon, folder, "status-item-2-idle");
    hub.sessionDidChange(nullptr);
  }
  return failures == 0 ? 0 : 1;
}
