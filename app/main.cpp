// vantrel: the menu-bar application.
//   vantrel [--login-item] [--skip-opening-popover] [--scenario FILE] [--no-tray] [URL]
// A second start hands its URL (if any) to the running instance and ends;
// its other options change nothing there. Neither that nor --help needs a
// display; a first start without one ends with status 1.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppFlavor.h"
#include "app/FoldingLog.h"
#include "app/VNTApplication.h"
#include "app/VNTScriptCommands.h"
#include "platform/appenv/AppEnv.h"
#include "platform/desktop/LoginItems.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/Workspace.h"
#include "platform/env/Env.h"
#include "platform/launcher/AppLauncher.h"
#include "platform/machine/MachineFacts.h"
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

// Each line also to standard output while a debugger is attached.
void startLogging(Vantrel::Platform::Env& env) {
  std::string folder;
  try {
    folder = Vantrel::GetLogDirectory("Vantrel");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel: no log folder: %s\n", e.what());
    return;
  }
  Log::SystemOptions options;
  const std::optional<bool> traced = env.machine_facts().being_traced();
  assert(traced.has_value() && "the own process information could not be read");
  options.echo = traced.value_or(false);
  Log::install_system([&] {
    return std::make_shared<Log::System>(folder, "vantrel", "", "", Log::System::LineCallback(), std::move(options));
  });
}

// The toolkit's own options (QGuiApplication and QApplication take them out
// of the arguments): known to the early parse, so that their values are not
// taken for a URL. Hidden from the usage.
struct ToolkitOption {
  const char* name;
  bool takesValue;
};
inline constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"style", true}, {"stylesheet", true}, {"display", true}, {"geometry", true},
    {"qmljsdebugger", true}, {"reverse", false}, {"widgetcount", false},
};

// Why the toolkit could not show anything here, or empty. The toolkit itself
// ends the process with a core dump when it finds no display, so the usual
// cases are told apart first: the platform plugin it would load (-platform,
// else QT_QPA_PLATFORM; a list is tried in order) and what that one needs.
std::string missingDisplay(const QString& platformOption) {
  const QString platform = platformOption.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platformOption;
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const QStringList plugins = platform.split(';', Qt::SkipEmptyParts);
  if (plugins.isEmpty() && (x11 || wayland)) return {};
  for (const QString& entry : plugins) {
    const QString name = entry.section(':', 0, 0);
    if (name == "xcb" ? x11 : name.startsWith("wayland") ? wayland : true) return {};
  }
  return "no display: DISPLAY and WAYLAND_DISPLAY are not set (QT_QPA_PLATFORM=offscreen runs without one)";
}

// While the application object is made: a display the toolkit cannot open
// after all ends the program with one line and status 1, not a core dump.
void displayFailure(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    return;
  }
  std::fprintf(stderr, "vantrel: the display cannot be opened: %s\n", qPrintable(message.section('\n', 0, 0)));
  std::_Exit(1);
}

// The start that brought a refused URL says so, as the running one's notice does.
void reportRefusedURL(const std::string& refusal) { std::fprintf(stderr, "vantrel: URL refused: %s\n", refusal.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM becomes a quit request on the main loop; blocked before any thread starts.
  Vantrel::Platform::block_term_signal();

  // Usage and the hand-over to a running instance are decided before the
  // application object exists: neither needs a display.
  QCommandLineParser parser;
  parser.setApplicationDescription("Vantrel menu-bar application");
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption helpOption({"h", "help", "?"}, "Displays help on commandline options.");
  parser.addOption(helpOption);
  parser.addOption({Vantrel::Platform::kLoginItemArgument + 2, "Started as a login item: do not open the popover."});
  parser.addOption({Vantrel::Platform::kSkipOpeningPopoverArgument + 2,
                    "Started quietly (by the REST bridge): do not open the popover."});
  parser.addOption({"scenario", "Simulate the platform from this JSON scenario file.", "file"});
  parser.addOption({"no-tray", "Show the status item as a small window even where a tray exists."});
  for (const ToolkitOption& t : kToolkitOptions) {
    QCommandLineOption option(t.name, QString(), t.takesValue ? "value" : QString());
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  parser.addPositionalArgument("url", "A URL to download (handed to the running instance).");
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "vantrel: %s\n", qPrintable(parser.errorText()));
    return 1;
  }
  if (parser.isSet(helpOption)) {
    // Without an application object the toolkit cannot name the program.
    std::fputs(qPrintable(parser.helpText().replace("<executable_name>", "vantrel")), stdout);
    return 0;
  }
  const QStringList positional = parser.positionalArguments();
  const std::string url = positional.isEmpty() ? std::string() : positional.first().toStdString();

  const Vantrel::Platform::UserRuntimeFolders runtime = Vantrel::Platform::userRuntimeFolders();
  if (!runtime.error.empty()) {
    std::fprintf(stderr, "vantrel: %s\n", runtime.error.c_str());
    return 1;
  }
  if (!runtime.skipped.empty()) std::fprintf(stderr, "vantrel: not used: %s\n", runtime.skipped.c_str());
  Vantrel::Platform::AppEnv& platform = Vantrel::Platform::AppEnv::host();
  auto instance = platform.makeSingleInstance(runtime.folders, Vantrel::kApplicationBundleIdentifier);
  const Vantrel::Platform::ListenResult claimed = instance->claim();
  if (claimed.outcome == Vantrel::Platform::ListenOutcome::Failed) {
    std::fprintf(stderr, "vantrel: %s\n", claimed.reason.c_str());
    return 1;
  }
  if (claimed.outcome == Vantrel::Platform::ListenOutcome::AlreadyRunning) {
    std::fprintf(stderr, "vantrel: already running\n");
    if (url.empty()) return 0;
    const QCoreApplication handOver(argc, argv);  // the socket's, no display
    const Vantrel::Platform::HandOverResult handed = instance->sendToRunningInstance(url);
    switch (handed.outcome) {
      case Vantrel::Platform::HandOverOutcome::Taken: return 0;
      case Vantrel::Platform::HandOverOutcome::Refused: reportRefusedURL(handed.refusal); return 1;
      case Vantrel::Platform::HandOverOutcome::NotHanded: break;
    }
    std::fprintf(stderr, "vantrel: the URL could not be handed to the running instance\n");
    return 1;
  }
  if (const std::string reason = missingDisplay(parser.value("platform")); !reason.empty()) {
    std::fprintf(stderr, "vantrel: %s\n", reason.c_str());
    return 1;
  }

  const QtMessageHandler previousHandler = qInstallMessageHandler(&displayFailure);
  Vantrel::VNTApplication app(argc, argv);
  qInstallMessageHandler(previousHandler);
  QApplication::setApplicationName("Vantrel");
  QApplication::setQuitOnLastWindowClosed(false);

  Vantrel::AppDelegate* delegatePtr = nullptr;
  instance->listen([&delegatePtr](const std::string& handed) {
    return delegatePtr ? delegatePtr->downloadUrl(handed) : std::string();
  });

  startLogging(Vantrel::Platform::Env::host());
  // From here the toolkit's messages, its decoders' included, go into the log, repeats folded.
  Vantrel::logToolkitMessages();
  std::unique_ptr<Vantrel::AppEnvironment> env;
  try {
    Vantrel::DesktopOptions options;
    options.scenarioPath = parser.value("scenario").toStdString();
    options.preferTray = !parser.isSet("no-tray");
    options.requestPortFolders = runtime.folders;
    env = std::make_unique<Vantrel::AppEnvironment>(
        Vantrel::makeDesktopAppEnvironment(platform, Vantrel::Platform::Env::host(), options, runtime.folders.front()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel: %s\n", e.what());
    Vantrel::stopLoggingToolkitMessages();
    Log::shutdown_logging();
    return 1;
  }

  int status = 0;
  {
    Vantrel::AppDelegate delegate(*env);
    delegatePtr = &delegate;
    delegate.init();
    delegate.awakeFromNib();
    // Heard from the first turn of the main loop, before the popover's delay
    // ends; beside each lock, so a script finds us whichever folder it knows.
    std::vector<std::unique_ptr<Vantrel::Platform::ScriptCommandServer>> scripts;
    for (const std::string& folder : runtime.folders) {
      auto server = platform.makeScriptCommandServer(folder, Vantrel::kApplicationBundleIdentifier);
      if (server && !server->listen([&delegate](const Vantrel::Platform::ScriptCommand& command) {
            return Vantrel::performScriptCommand(delegate, command);
          })) {
        std::fprintf(stderr, "vantrel: scripts will not be heard: the script socket could not be opened\n");
      }
      scripts.push_back(std::move(server));
    }
    // Before the popover's delay starts, which reads it when it fires.
    if (parser.isSet(Vantrel::Platform::kSkipOpeningPopoverArgument + 2)) delegate.setSkipOpeningPop(true);
    delegate.applicationDidFinishLaunching(parser.isSet(Vantrel::Platform::kLoginItemArgument + 2));
    if (!url.empty()) {
      if (const std::string refusal = delegate.downloadUrl(url); !refusal.empty()) reportRefusedURL(refusal);
    }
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
  // The SDK and with it the REST request port (its socket goes too).
  env.reset();
  Vantrel::stopLoggingToolkitMessages();
  Log::shutdown_logging();
  return status;
}
