#include "agent/AgentProgram.h"
#include "platform/env/Env.h"
#include "vantrel/utility/osx/LaunchUtils.h"

int main(int argc, char** argv) {
  // The identifier its Info.json names: a copy run without it (onto the PATH,
  // say) keeps its settings there all the same.
  Vantrel::LaunchUtils::set_own_defaults_domain("com.vantrel.Ostrevan");
  return Vantrel::run_agent(argc, argv, Vantrel::Platform::Env::host());
}
