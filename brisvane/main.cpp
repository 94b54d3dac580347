// Brisvane: the REST bridge between local web pages and tools and the
// session of the menu-bar application.
#include <cstdlib>

#include "brisvane/Bridge.h"
#include "brisvane/RequestGuard.h"
#include "platform/env/Env.h"
#include "platform/messageport/MessagePort.h"
#include "vantrel/utility/osx/LaunchUtils.h"
#include "vantrel/utility/osx/MainLoop.h"

namespace {

// Setting: the menu-bar application's program, started when it does not run.
const char* const kMenuBarAppProgramKey = "menu_bar_app_program";
const char* const kMenuBarAppProgram = "vantrel";

}  // namespace

int main(int, char**) {
  using namespace Vantrel;
  BridgeEnvironment environment;
  environment.log = Platform::Env::current().system_log_sink("brisvane", true);
  environment.ports = Platform::system_message_ports();
  environment.launcher = Platform::Env::current().app_launcher(
      LaunchUtils::get_string_default(kMenuBarAppProgramKey, kMenuBarAppProgram));
  const std::string environment_host =
      LaunchUtils::get_string_default(kBridgeDefaultEnvironmentKey, kBridgeBuiltInEnvironment);
  // The default environment's pages, plus any origins the setting adds.
  environment.service_options.origins = OriginAllowList::parse(
      default_allowed_origins(environment_host) + " " + LaunchUtils::get_string_default(kAllowedOriginsKey, ""));

  Bridge bridge(std::move(environment));
  if (bridge.start() != 0) return -1;
  // Nothing in the bridge ends its main loop: the menu-bar application
  // terminates it.
  MainLoop::main().run();
  return 0;
}
