// The settings pane and the software-update windows, for vantrel-snapshot:
// the pane signed in (with and without a name, the cache limit on and off)
// and signed out; the update alert out of date, unsupported, naming a
// non-production environment, with release notes; the licence agreement.
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdio>

#include "app/AppDelegate.h"
#include "app/PreferencesViewController.h"
#include "platform/appenv/AppEnv.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"

using namespace Vantrel;
using namespace std::chrono_literals;

namespace {

// Pending events are handled before the grab, so that posted layout and paint work is in the
// picture. A null widget counts as a failed write: it is reported with the same message and gives
// false.
bool shoot(QWidget* w, const QString& folder, const QString& name) {
  QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (!w || !w->grab().save(path)) {
    std::fprintf(stderr, "vantrel-snapshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Fixed answers for the pane: start-up launching is reported as on, a request to change it returns
// false, and the other requests are dropped. Nothing the pane asks for reaches the application.
struct SettingsHub : PreferencesViewControllerDelegate {
  bool willVantrelLaunchAtStartup() override { return true; }
  bool preferencesViewControllerWantsVantrelLaunchedAtStartup(PreferencesViewController&, bool) override { return false; }
  void preferencesViewControllerDidSetDownloadCacheSize(PreferencesViewController&, int64_t) override {}
  void preferencesViewControllerDidSetLimitDownloadCacheSize(PreferencesViewController&, bool) override {}
  void preferencesViewControllerDidModifyArchiveMode(PreferencesViewController&) override {}
  void preferencesViewControllerWantsLogIn(PreferencesViewController&) override {}
  void preferencesViewControllerWantsLogOut(PreferencesViewController&) override {}
  void preferencesViewControllerWantsHelp(PreferencesViewController&) override {}
  void preferencesViewControllerWantsQuit(PreferencesViewController&) override {}
  void preferencesViewControllerWantsUninstallAll(PreferencesViewController&) override {}
};

// A stand-in for a user's photo: initials on a coloured disc.
QImage picture() {
  // A QImage made from a size holds uninitialised pixels, so the fill has to come before any
  // painting.
  QImage image(120, 120, QImage::Format_ARGB32);
  image.fill(QColor(52, 120, 190));
  QPainter p(&image);
  p.setPen(Qt::white);
  QFont font;
  font.setPixelSize(48);
  font.setBold(true);
  p.setFont(font);
  p.drawText(image.rect(), Qt::AlignCenter, "AL");
  return image;
}

// Takes one picture per state, each from a new pane and hub, and returns how many failed. All the
// panes share the same defaults and clock.
int saveSettings(const QString& folder, AppEnvironment& env, Platform::ManualScheduler& clock) {
  struct State {
    const char* name;
    bool signedIn;
    const char* first;
    const char* last;
    bool withPicture;
    bool limit;
    // In bytes and 64 bits wide, because 2'500'000'000 is beyond a 32-bit int.
    int64_t reportedBytes;
  } states[] = {
      {"settings-1-signed-in-name-limit-on", true, "Ada", "Lovelace", true, true, 2'500'000'000},
      {"settings-2-signed-in-no-name-limit-off", true, "", "", false, false, 42'000'000},
      {"settings-3-signed-in-last-name-limit-on", true, "", "Lovelace", false, true, 100'000'000},
      {"settings-4-signed-out-limit-off", false, "", "", false, false, 3'000'000'000},
      {"settings-5-signed-out-limit-on", false, "", "", false, true, 3'000'000'000},
  };
  int failures = 0;
  for (const auto& s : states) {
    // These defaults outlive the pane, so each pass writes all three again before a pane is built.
    // Otherwise the limit of the previous state would carry over.
    env.defaults->setBool(VNTUserDefaultsKeyShowNotifications, true);
    env.defaults->setBool(VNTUserDefaultsKeyAutoOpenAssets, false);
    env.defaults->setBool(VNTUserDefaultsKeyLimitDownloadCacheSize, s.limit);
    // Declared before the pane, which keeps a plain pointer to it, and so destroyed after it.
    SettingsHub hub;
    PreferencesViewController pane;
    pane.setServices(env, nullptr);
    pane.delegate = &hub;
    QWidget* view = pane.view();
    view->show();
    clock.runPending();
    if (s.signedIn) {
      auto user = std::make_shared<Platform::VNTUser>("u1", s.first, s.last, "ada.lovelace@vantrel.test");
      if (s.withPicture) user->setAvatar(picture());
      pane.setLoggedIn(true);
      pane.updateWithUser(user);
    }
    pane.updateDownloadCacheSize(s.reportedBytes);
    // The manual clock moves only when told to. Work already due runs first, then the whole
    // animation time passes, so that the picture shows the user's details at rest and not halfway.
    clock.runPending();
    clock.advance(kUserInfoAnimationDuration);
    failures += !shoot(view, folder, s.name);
    view->hide();
  }
  return failures;
}

// Each state gets its own copy of the environment, its own SDK and its own AppDelegate, while the
// clock is shared. Pending work is therefore run off before a state ends.
int saveUpdateWindows(const QString& folder, AppEnvironment& base, const std::shared_ptr<Platform::ManualScheduler>& clock) {
  const std::string notes =
      "<h3>What's new in 2.1</h3><ul><li>Uploads resume after a lost connection.</li>"
      "<li>Workspaces show who changed what.</li><li>Faster start-up.</li></ul>"
      "<p>Remote picture (not loaded): <img src=\"https://www.vantrel.test/banner.png\" width=\"40\" height=\"20\"></p>"
      "<p>More at <a href=\"https://www.vantrel.test/notes\">vantrel.test/notes</a>.</p>";
  struct State {
    const char* name;
    bool unsupported;
    const char* environment;
    std::string notes;
    bool agreement;
  } states[] = {
      {"update-1-out-of-date", false, "vantrel.io", "<p>Bug fixes and improvements.</p>", false},
      {"update-2-unsupported", true, "vantrel.io", "<p>Bug fixes and improvements.</p>", false},
      {"update-3-staging-environment", false, "staging.vantrel.io", "<p>Bug fixes and improvements.</p>", false},
      {"update-4-release-notes", false, "vantrel.io", notes, false},
      {"update-5-agreement", false, "vantrel.io", notes, true},
  };
  int failures = 0;
  for (const auto& s : states) {
    AppEnvironment env = base;
    std::string error;
    auto sdk = std::make_shared<Platform::SimulatedSDK>(clock, *Platform::parseScenario("{}", &error), nullptr);
    // The domain name is set on the SDK itself. With one SDK per state, the "staging.vantrel.io"
    // of the third state cannot show up in the fourth.
    sdk->setEnvironmentWithDomainName(s.environment);
    env.sdk = sdk;
    AppDelegate delegate(env);
    Platform::VNTVersionInfo info{"2.1.0", ""};
    info.currentVersion = "2.0.3";
    info.latestVersionNice = "2.1";
    info.downloadPageURL = "https://www.vantrel.test/download";
    info.releaseNotesHTML = s.notes;
    // Filled in for the last state alone, the one that goes on from the alert to the agreement.
    if (s.agreement) {
      info.termsOfService =
          "VANTREL SOFTWARE LICENCE AGREEMENT\n\n1. You may install the software on the computers you use.\n"
          "2. You may not sell it or take it apart.\n3. It comes as it is, without warranty.\n";
    }
    delegate.__showSoftwareUpdateAlert(info, s.unsupported);
    clock->advance(100ms);
    UpdateAlertController* alert = delegate.updateAlertController();
    // Without an alert there is nothing to picture or dismiss: one failure is counted and the next
    // state begins.
    if (!alert) {
      ++failures;
      continue;
    }
    // The first four states picture the alert itself, then dismiss it and let 100 ms pass while
    // the delegate that owns the flow still exists.
    if (!s.agreement) {
      failures += !shoot(alert->window()->contentView()->window(), folder, s.name);
      alert->remindMeLater();
      clock->advance(100ms);
      continue;
    }
    alert->installUpdate();
    clock->advance(200ms);
    UpdateEULAController* eula = delegate.updateEULAController();
    // The || stops at a missing agreement window, so it is not dereferenced, and either kind of
    // failure adds exactly 1.
    failures += !eula || !shoot(eula->window()->contentView()->window(), folder, s.name);
    if (eula) eula->onDisagree();
    clock->advance(100ms);
  }
  return failures;
}

}  // namespace

// Renders the settings pane and the update windows into `folder`; returns
// the number of pictures that failed.
int savePreferencesSnapshots(const QString& folder, AppEnvironment& env) {
  // The pictures depend on moving time by hand. With any other scheduler none is taken and the
  // whole set counts as one failure.
  auto clock = std::dynamic_pointer_cast<Platform::ManualScheduler>(env.scheduler);
  if (!clock) return 1;
  AppEnvironment withWindows = env;
  // Set on a copy, so the caller's environment keeps its own way of making modal windows.
  withWindows.makeModalWindow = [] { return Platform::AppEnv::host().makeModalWindow(); };
  return saveSettings(folder, withWindows, *clock) + saveUpdateWindows(folder, withWindows, clock);
}
