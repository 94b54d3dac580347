#include "agent/AgentProgram.h"

int main(int argc, char** argv) { return Vantrel::run_agent(argc, argv); }
