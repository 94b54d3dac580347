#include "agent/AgentProgram.h"
#include "platform/env/Env.h"

int main(int argc, char** argv) { return Vantrel::run_agent(argc, argv, Vantrel::Platform::Env::host()); }
