// keldrin-request: sends one request to the helper and prints its reply.
//   keldrin-request [--socket PATH] [--server-uid UID] [--timeout SECONDS] KEY=TYPE:VALUE...
//   keldrin-request --help
// TYPE is string, int64, bool (true or false) or double. The reply is printed
// one KEY=TYPE:VALUE line per entry. Nothing is sent unless the socket's
// listener runs as root (or as UID). Exit status: 0 reply printed, 1 no reply
// (also: no helper, or a listener run by another user), 2 bad arguments.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "keldrin/HelperClient.h"

namespace {

using namespace Vantrel::Keldrin;

// This is 604800 seconds, the limit that kHelp quotes; change both together.
constexpr long kMaxTimeoutSeconds = 7L * 24 * 3600;
constexpr const char* kUsage =
    "usage: keldrin-request [--socket PATH] [--server-uid UID] [--timeout SECONDS] KEY=TYPE:VALUE...\n";

constexpr const char* kHelp =
    "Sends one request to Keldrin, the privileged helper, and prints its reply\n"
    "one KEY=TYPE:VALUE line per entry.\n"
    "\n"
    "  --socket PATH      the helper's socket (default /run/keldrin/Keldrin)\n"
    "  --server-uid UID   also accept a helper run by this user (tests, development);\n"
    "                     otherwise nothing is sent unless the helper runs as root\n"
    "  --timeout SECONDS  how long to wait for the reply (default 3600, at most 604800)\n"
    "  -h, --help         print this help and exit\n"
    "  TYPE               string, int64 (a leading 0 reads octal), bool (true|false), double\n"
    "\n"
    "Example:\n"
    "  keldrin-request kVantrelHelperToolRequest=string:kVantrelHelperToolMkDir \\\n"
    "      kVantrelHelperToolSrcPath=string:/opt/Vendor kVantrelHelperToolFileMode=int64:0755\n"
    "\n"
    "Exit status: 0 reply printed; 1 no reply, no helper at the socket, or one run\n"
    "by another user (refused before anything is sent); 2 bad arguments.\n";

// Parses one KEY=TYPE:VALUE argument into the request. It returns false for a malformed one and
// leaves `into` as it was, since each branch stores only after its checks. A key given twice keeps
// the later value.
bool parse_entry(const std::string& text, HelperDictionary& into) {
  auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  // The search starts at the first "=", so a key may contain ":" and a value may contain both
  // signs: "a=string:b:c=d" stores "b:c=d" under "a".
  auto colon = text.find(':', equals);
  if (colon == std::string::npos) return false;
  std::string key = text.substr(0, equals);
  std::string type = text.substr(equals + 1, colon - equals - 1);
  std::string value = text.substr(colon + 1);
  const char* first = value.data();
  const char* last = first + value.size();
  if (type == "string") {
    into[key] = value;
  } else if (type == "int64") {
    std::int64_t number = 0;
    // A leading 0 selects octal only when every character is an octal digit: "0755" gives 493,
    // while "089" is read as decimal 89. "-0755" starts with a sign and so is decimal -755.
    auto base = value.size() > 1 && value[0] == '0' && value.find_first_not_of("01234567") == std::string::npos ? 8 : 10;
    auto [end, ec] = std::from_chars(first, last, number, base);
    // from_chars stops at the first character it can't use, so the end test is what refuses "12x".
    // An empty value or one outside the 64-bit range is refused through ec.
    if (ec != std::errc() || end != last) return false;
    into[key] = number;
  } else if (type == "bool") {
    if (value != "true" && value != "false") return false;
    into[key] = value == "true";
  } else if (type == "double") {
    double number = 0;
    auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last) return false;
    into[key] = number;
  } else {
    return false;
  }
  return true;
}

// The last branch takes whatever is not a string, integer or bool to be a double, and std::get
// throws if it is not; a further value type needs its own branch before it. Strings are printed
// unescaped, so one containing a line break spans several output lines.
void print(const HelperDictionary& values) {
  for (const auto& [key, value] : values) {
    std::cout << key << "=";
    if (const auto* text = std::get_if<std::string>(&value)) std::cout << "string:" << *text;
    else if (const auto* number = std::get_if<std::int64_t>(&value)) std::cout << "int64:" << *number;
    else if (const auto* flag = std::get_if<bool>(&value)) std::cout << "bool:" << (*flag ? "true" : "false");
    else std::cout << "double:" << std::get<double>(value);
    std::cout << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path = kDefaultHelperSocket;
  long timeout_seconds = 3600;
  // 0 is root's uid, the only listener accepted unless --server-uid is given.
  std::uint32_t server_uid = 0;
  HelperDictionary request;
  // An option that comes last without its value fails the i + 1 test and falls through to
  // parse_entry, which refuses it for lack of "=", so the exit status is 2.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << kHelp;
      return 0;
    } else if (arg == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (arg == "--server-uid" && i + 1 < argc) {
      std::string uid = argv[++i];
      // The target is unsigned, so from_chars refuses "-1" as well as numbers above 4294967295.
      auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), server_uid);
      if (ec != std::errc() || end != uid.data() + uid.size()) {
        std::cerr << kUsage << "keldrin-request: bad uid: " << uid << "\n";
        return 2;
      }
    } else if (arg == "--timeout" && i + 1 < argc) {
      std::string seconds = argv[++i];
      // Units are not understood: "90s" stops at the "s" and is refused.
      auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), timeout_seconds);
      // At most a week: the wait is counted in milliseconds.
      if (ec != std::errc() || end != seconds.data() + seconds.size() || timeout_seconds <= 0 ||
          timeout_seconds > kMaxTimeoutSeconds) {
        std::cerr << kUsage << "keldrin-request: bad time-out: " << seconds << "\n";
        return 2;
      }
    } else if (!parse_entry(arg, request)) {
      std::cerr << kUsage << "keldrin-request: bad argument: " << arg << " (see keldrin-request --help)\n";
      return 2;
    }
  }
  std::string error;
  // The connection is made only after the whole command line has parsed, so a bad argument ends
  // the program before the helper is contacted.
  auto client = HelperClient::connect(socket_path, &error, server_uid);
  if (!client) {
    std::cerr << "keldrin-request: " << socket_path << ": " << error << "\n";
    return 1;
  }
  auto reply = client->call(request, std::chrono::seconds(timeout_seconds));
  if (!reply) {
    // closed() separates a lost connection from other reasons for having no reply; the exit status
    // is 1 in both cases.
    std::cerr << "keldrin-request: no reply" << (client->closed() ? " (connection closed)" : "") << "\n";
    return 1;
  }
  print(*reply);
  return 0;
}
