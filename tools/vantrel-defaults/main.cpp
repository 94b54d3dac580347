// Reads and writes the agent's settings, the way users change them by hand:
//   vantrel-defaults read <domain> [<key>]
//   vantrel-defaults write <domain> <key> <integer>
//   vantrel-defaults write <domain> <key> -string <text>
//   vantrel-defaults delete <domain> <key>
// The domain files live in $XDG_CONFIG_HOME (default ~/.config).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/defaults/DefaultsDomain.h"
#include "base/JsonText.h"

namespace {

// Turns one command line into one operation on a settings domain. main opens the domain in the
// settings folder, picks a branch by command word and exact argument count, and falls through to
// the usage text when none fits. Values go to stdout and complaints to stderr. The exit status is
// 0 on success, 1 when the folder, the key or the operation fails, and 2 when the command line is
// malformed.
const char* const kUsage =
    "usage: vantrel-defaults read <domain> [<key>]\n"
    "       vantrel-defaults write <domain> <key> <integer>\n"
    "       vantrel-defaults write <domain> <key> -string <text>\n"
    "       vantrel-defaults delete <domain> <key>\n"
    "\n"
    "Settings of the agent live in the domain com.vantrel.Ostrevan, for example\n"
    "segment_cache_bytes, process_timeout_seconds and session_timeout_seconds.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Clears errno first because strtoll reports overflow only there. Empty text needs its own test:
// strtoll would stop at once on the terminator and look successful. "12x" stops at the x and is
// refused. `value` may be overwritten even when the result is false.
bool parse_integer(const std::string& text, long long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Text comes out bare, without JSON quotes.
std::string show(const Json::Value& value) {
  return value.isString() ? value.asString() : Vantrel::indented_json(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) return usage();
  const std::string command = argv[1];
  // Exceptions from opening, reading or changing the domain end as one message and status 1.
  try {
    const std::string folder = Vantrel::Platform::defaults_folder();
    if (folder.empty()) {
      std::fprintf(stderr, "vantrel-defaults: no settings folder (set XDG_CONFIG_HOME)\n");
      return 1;
    }
    const Vantrel::Platform::DefaultsDomain domain(folder, argv[2]);

    if (command == "read" && (argc == 3 || argc == 4)) {
      if (argc == 3) {
        std::printf("%s\n", show(domain.all()).c_str());
        return 0;
      }
      const auto value = domain.get(argv[3]);
      if (!value) {
        std::fprintf(stderr, "vantrel-defaults: the domain/key pair (%s, %s) does not exist\n", argv[2], argv[3]);
        return 1;
      }
      std::printf("%s\n", show(*value).c_str());
      return 0;
    }
    // A forgotten text, as in `write d k -string`, also has five arguments: "-string" then fails
    // as an integer.
    if (command == "write" && argc == 5) {
      long long number = 0;
      if (!parse_integer(argv[4], number)) {
        std::fprintf(stderr, "vantrel-defaults: not an integer: %s (use -string for text)\n", argv[4]);
        return 2;
      }
      domain.set(argv[3], Json::Value(static_cast<Json::Int64>(number)));
      return 0;
    }
    if (command == "write" && argc == 6 && std::string(argv[4]) == "-string") {
      domain.set(argv[3], Json::Value(argv[5]));
      return 0;
    }
    if (command == "delete" && argc == 4) {
      if (!domain.remove(argv[3])) {
        std::fprintf(stderr, "vantrel-defaults: the domain/key pair (%s, %s) does not exist\n", argv[2], argv[3]);
        return 1;
      }
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel-defaults: %s\n", e.what());
    return 1;
  }
}
