#pragma once
// The agent program: command line, start-up in daemon or user mode, serving
// on four worker threads, and the ordered stop on SIGTERM, SIGINT (Ctrl-C),
// SIGHUP (its terminal closed) or when idle.
// main() only calls run_agent, with the host's environment.
#include <set>
#include <string>

namespace Vantrel {

namespace Platform {
class Env;
}

struct CommandLine {
  std::string program;          // the first argument
  std::set<std::string> options;  // every further argument

  // Whether the option is given in its short or its long form.
  bool has(const std::string& short_form, const std::string& long_form) const;
};

// Throws std::runtime_error "Bad args to main." when there is no argument at
// all (not even the program name).
CommandLine parse_command_line(int argc, const char* const* argv);

// The usage text printed for -h / --help; `styled` adds terminal escapes
// (bold option names, faint placeholders).
std::string usage_text(const std::string& program, bool styled = true);

// Runs the agent on `env`'s services until it stops; returns the process's
// exit status (0 after an orderly stop or the usage text, 1 after a start-up
// failure, told on standard error). After an orderly stop the calling thread
// keeps SIGTERM, SIGINT and SIGHUP blocked: the process is meant to end, and
// a signal that comes meanwhile must not cut its stop short.
// REQUIRES: called once, from the main thread, before any other thread runs;
// `env` is the current environment (the utilities the agent uses ask that).
int run_agent(int argc, char** argv, Platform::Env& env);

}  // namespace Vantrel
