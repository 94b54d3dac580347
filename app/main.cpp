// vantrel: the menu-bar application.
//   vantrel [--login-item] [--skip-opening-popover] [--scenario FILE] [--no-tray] [URL]
// A second start hands its URL (if any) to the running instance and ends;
// its other options change nothing there.
#include <QCommandLineParser>
#include <QMetaObject>
#include <QThreadPool>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "app/AppDelegate.h"
#include "app/AppFlavor.h"
#include "app/VNTApplication.h"
#include "app/VNTScriptCommands.h"
#include "platform/appenv/AppEnv.h"
#include "platform/desktop/LoginItems.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/launcher/AppLauncher.h"
#include "platform/signals/TermSignalWatch.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/utility/osx/ApplicationPaths.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VANTREL_ADDRESS_SANITIZER)
// LeakSanitizer reads this at start-up in the sanitizer build: the desktop's
// libraries keep caches (fonts, D-Bus, GLib) for the life of the process,
// which would otherwise end every quit with a report and exit status 1.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
}
#endif

namespace {

void startLogging() {
  std::string folder;
  try {
    folder = Vantrel::GetLogDirectory("Vantrel");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel: no log folder: %s\n", e.what());
    return;
  }
  Log::install_system([&] { return std::make_shared<Log::System>(folder, "vantrel", "", "", Log::System::LineCallback()); });
}

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM becomes a quit request on the main loop; blocked before any thread starts.
  Vantrel::Platform::block_term_signal();
  Vantrel::VNTApplication app(argc, argv);
  QApplication::setApplicationName("Vantrel");
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.setApplicationDescription("Vantrel menu-bar application");
  parser.addHelpOption();
  parser.addOption({Vantrel::Platform::kLoginItemArgument + 2, "Started as a login item: do not open the popover."});
  parser.addOption({Vantrel::Platform::kSkipOpeningPopoverArgument + 2,
                    "Started quietly (by the REST bridge): do not open the popover."});
  parser.addOption({"scenario", "Simulate the platform from this JSON scenario file.", "file"});
  parser.addOption({"no-tray", "Show the status item as a small window even where a tray exists."});
  parser.addPositionalArgument("url", "A URL to download (handed to the running instance).");
  parser.process(app);
  const QStringList positional = parser.positionalArguments();
  const std::string url = positional.isEmpty() ? std::string() : positional.first().toStdString();

  auto instance =
      Vantrel::Platform::AppEnv::current().makeSingleInstance(Vantrel::Platform::userRuntimeFolder(),
                                                           Vantrel::kApplicationBundleIdentifier);
  Vantrel::AppDelegate* delegatePtr = nullptr;
  const Vantrel::Platform::ListenResult listening = instance->listen([&delegatePtr](const std::string& handed) {
    if (delegatePtr) delegatePtr->downloadUrl(handed);
  });
  if (listening.outcome == Vantrel::Platform::ListenOutcome::Failed) {
    std::fprintf(stderr, "vantrel: %s\n", listening.reason.c_str());
    return 1;
  }
  if (listening.outcome == Vantrel::Platform::ListenOutcome::AlreadyRunning) {
    std::fprintf(stderr, "vantrel: already running\n");
    if (!url.empty() && !instance->sendToRunningInstance(url)) {
      std::fprintf(stderr, "vantrel: the URL could not be handed to the running instance\n");
      return 1;
    }
    return 0;
  }

  startLogging();
  std::unique_ptr<Vantrel::AppEnvironment> env;
  try {
    Vantrel::DesktopOptions options;
    options.scenarioPath = parser.value("scenario").toStdString();
    options.preferTray = !parser.isSet("no-tray");
    env = std::make_unique<Vantrel::AppEnvironment>(Vantrel::makeDesktopAppEnvironment(options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel: %s\n", e.what());
    Log::shutdown_logging();
    return 1;
  }

  int status = 0;
  {
    Vantrel::AppDelegate delegate(*env);
    delegatePtr = &delegate;
    delegate.init();
    delegate.awakeFromNib();
    // Heard from the first turn of the main loop, before the popover's delay ends.
    const std::unique_ptr<Vantrel::Platform::ScriptCommandServer> scripts =
        Vantrel::Platform::AppEnv::current().makeScriptCommandServer(Vantrel::Platform::userRuntimeFolder(),
                                                                     Vantrel::kApplicationBundleIdentifier);
    if (scripts && !scripts->listen([&delegate](const Vantrel::Platform::ScriptCommand& command) {
          return Vantrel::performScriptCommand(delegate, command);
        })) {
      std::fprintf(stderr, "vantrel: scripts will not be heard: the script socket could not be opened\n");
    }
    // Before the popover's delay starts, which reads it when it fires.
    if (parser.isSet(Vantrel::Platform::kSkipOpeningPopoverArgument + 2)) delegate.setSkipOpeningPop(true);
    delegate.applicationDidFinishLaunching(parser.isSet(Vantrel::Platform::kLoginItemArgument + 2));
    if (!url.empty()) delegate.downloadUrl(url);
    // Stopped at the end of this block, before the delegate it reaches goes.
    const Vantrel::Platform::TermSignalWatch termWatch([&app, &delegate] {
      QMetaObject::invokeMethod(&app, [&delegate] { delegate.terminate(); }, Qt::QueuedConnection);
    });
    status = app.exec();
    delegate.applicationWillTerminate();  // when the loop ended otherwise
    QThreadPool::globalInstance()->waitForDone();
    delegatePtr = nullptr;
  }
  // Widgets the delegate's rows handed back with deleteLater: the loop is over.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  env.reset();
  Log::shutdown_logging();
  return status;
}
