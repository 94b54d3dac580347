// Brisvane: the REST bridge between local web pages and tools and the
// session of the menu-bar application.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brisvane/Bridge.h"
#include "brisvane/RequestGuard.h"
#include "platform/env/Env.h"
#include "platform/messageport/MessagePort.h"
#include "platform/peer/PeerOwnerLookup.h"
#include "platform/signals/TermSignalWatch.h"
#include "vantrel/utility/osx/LaunchUtils.h"
#include "vantrel/utility/osx/MainLoop.h"

namespace {

// Setting: the menu-bar application's program, started when it does not run.
const char* const kMenuBarAppProgramKey = "menu_bar_app_program";
const char* const kMenuBarAppProgram = "vantrel";

const char* const kUsage =
    "usage: brisvane [--help]\n"
    "\n"
    "Serves the REST API of the menu-bar application's signed-in session on\n"
    "127.0.0.1 and ::1, port 6427, to clients of this account only. Starts the\n"
    "application when it does not run; ends on SIGTERM.\n"
    "\n"
    "Settings, in $XDG_CONFIG_HOME/com.vantrel.VantrelBrisvane.json:\n"
    "  menu_bar_app_program  program started when the application is not running\n"
    "  default_environment   host whose https pages (and subdomains') may call\n"
    "  allowed_origins       further allowed origins, separated by blanks\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace Vantrel;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Before any thread starts, so that none of them is ended by SIGTERM.
  Platform::block_term_signal();
  // A copy run without its Info.json (onto the PATH, say) keeps its own settings.
  LaunchUtils::set_own_defaults_domain(kBridgeBundleIdentifier);

  Platform::Env& platform = Platform::Env::host();
  BridgeEnvironment environment;
  environment.log = platform.system_log_sink("brisvane", true);
  environment.ports = platform.message_ports();
  environment.peer_owners = platform.peer_owner_lookup();
  environment.launcher = platform.app_launcher(
      LaunchUtils::get_string_default(kMenuBarAppProgramKey, kMenuBarAppProgram));
  const std::string environment_host =
      LaunchUtils::get_string_default(kBridgeDefaultEnvironmentKey, kBridgeBuiltInEnvironment);
  // The default environment's pages, plus any origins the setting adds.
  environment.service_options.origins = OriginAllowList::parse(
      default_allowed_origins(environment_host) + " " + LaunchUtils::get_string_default(kAllowedOriginsKey, ""));

  Bridge bridge(std::move(environment));
  if (bridge.start() != 0) return -1;
  // SIGTERM (the menu-bar application's way to end it) is a quit: the loop
  // ends and the bridge stops, removing its answer port.
  {
    const Platform::TermSignalWatch term_watch([] { MainLoop::main().stop(); });
    MainLoop::main().run();
  }
  bridge.stop();
  return 0;
}
