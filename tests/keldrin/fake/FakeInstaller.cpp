// A stand-in for the programs the helper runs (package installer, receipt
// tool, vendor installer). It appends its arguments and environment to
// <script>.record and then follows <script>, one command per line:
//   print TEXT   write TEXT and a newline to standard output
//   wait PATH    wait (up to 60 s) until PATH exists
//   hang         start a grandchild that sleeps, record its pid, sleep for ever
//   exit N       end with status N
// <script> is the argument after "-pkg" when there is one, else argv[0] + ".script".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  std::string script = std::string(argv[0]) + ".script";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-pkg") script = argv[i + 1];
  }
  std::ofstream record(script + ".record", std::ios::app);
  record << "program=" << argv[0] << "\n";
  for (int i = 1; i < argc; ++i) record << "arg=" << argv[i] << "\n";
  for (char** entry = environ; *entry; ++entry) record << "env=" << *entry << "\n";
  record.flush();

  std::ifstream commands(script);
  std::string line;
  while (std::getline(commands, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "print") {
      std::printf("%s\n", rest.c_str());
      std::fflush(stdout);
    } else if (verb == "wait") {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!std::filesystem::exists(rest) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (verb == "hang") {
      pid_t child = ::fork();
      if (child == 0) {
        while (true) ::pause();
      }
      record << "grandchild=" << child << "\n";
      record.flush();
      while (true) ::pause();
    } else if (verb == "exit") {
      return std::atoi(rest.c_str());
    }
  }
  return 0;
}
