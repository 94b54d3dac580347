// vantrel-installer [ARGUMENT...]: stands in for the menu-bar application's
// installer, which the application starts (with "silent") to install its own
// update. It installs nothing: it records the launch and stays up for a while,
// so that the application sees an installer running.
//
// Each launch appends one line to <state>/vantrel/installer-launches.jsonl:
// {"time": UTC ISO 8601 to the millisecond, "pid": N, "arguments": [...]},
// where <state> is $XDG_STATE_HOME when it is an absolute path, else
// <home>/.local/state. The process then stays up "stay_up_seconds" (settings
// domain "com.Vantrel.Vantrel2Installer", default 30, 0 to 3600) and exits 0;
// SIGTERM ends it earlier. `--help` alone prints the usage and records nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/defaults/DefaultsDomain.h"
#include "platform/paths/FolderRoots.h"
#include "base/JsonText.h"

namespace {

inline constexpr const char* kSettingsDomain = "com.Vantrel.Vantrel2Installer";
inline constexpr const char* kStayUpKey = "stay_up_seconds";
inline constexpr int64_t kDefaultStayUpSeconds = 30;
inline constexpr int64_t kLongestStayUpSeconds = 3600;

const char* const kUsage =
    "usage: vantrel-installer [ARGUMENT...]\n"
    "\n"
    "Stands in for the application's update installer: installs nothing, appends\n"
    "the launch to $XDG_STATE_HOME/vantrel/installer-launches.jsonl (default\n"
    "~/.local/state) and stays up stay_up_seconds (settings domain\n"
    "com.Vantrel.Vantrel2Installer, default 30); SIGTERM ends it earlier.\n";

std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return text;
}

// `path` and every folder missing on the way, made private to the user; an
// existing one is used as it is.
bool makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

bool recordLaunch(int argc, char** argv) {
  const std::string state = Vantrel::Platform::host_folder_roots().user_logs;
  if (state.empty()) {
    std::fprintf(stderr, "vantrel-installer: no state folder (neither XDG_STATE_HOME nor a home folder)\n");
    return false;
  }
  const std::string folder = state + "/vantrel";
  if (!makeFolders(folder)) {
    std::fprintf(stderr, "vantrel-installer: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  Json::Value line(Json::objectValue);
  line["time"] = utcNow();
  line["pid"] = static_cast<Json::Int64>(::getpid());
  line["arguments"] = Json::Value(Json::arrayValue);
  for (int i = 1; i < argc; ++i) line["arguments"].append(argv[i]);
  const std::string text = Vantrel::compact_json(line);  // ends with a line feed
  const std::string file = folder + "/installer-launches.jsonl";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "vantrel-installer: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
    return false;
  }
  // One write of the whole line: launches side by side never interleave.
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!whole) std::fprintf(stderr, "vantrel-installer: cannot write %s\n", file.c_str());
  return whole;
}

int64_t stayUpSeconds() {
  const std::string folder = Vantrel::Platform::defaults_folder();
  if (folder.empty()) return kDefaultStayUpSeconds;
  try {
    auto value = Vantrel::Platform::DefaultsDomain(folder, kSettingsDomain).get(kStayUpKey);
    if (!value) return kDefaultStayUpSeconds;
    return std::clamp<int64_t>(Vantrel::Platform::defaults_integer_value(*value), 0, kLongestStayUpSeconds);
  } catch (const std::exception&) {
    return kDefaultStayUpSeconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!recordLaunch(argc, argv)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(stayUpSeconds()));
  return 0;
}
